/*
 * Encodes the payload values of trace records and finds where a finished trace can be cut. The
 * value writers claim room through Base, and a failed claim invalidates the checkpoint, so later
 * puts write nothing and finish() drops the record. ArrayWriter borrows a Base and an ArrayHelper;
 * nested arrays given the same helper draw on one depth and one element budget. Lengths reach the
 * headers only in finish(), so the cut search relies on finished records.
 */
#include "codetrace/lib/code_trace_checkpoint.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace CT {

size_t whole_records_within(const uint8_t* base, size_t used, size_t bound) {
    size_t at = 0;
    while (used - at >= sizeof(uint32_t)) {
        // The header's length leaves out the header word itself, hence the extra 4 bytes. Three
        // records with length 12 take 16 bytes each, so a bound of 40 gives 32.
        const size_t next = at + sizeof(uint32_t) + (MemBuf::le::load<uint32_t>(base + at) >> Header::LENGTH_SHIFT);
        if (next > used || next > bound)
            break;
        at = next;
    }
    return at;
}

std::string_view checkpoint_type_name(uint32_t type) {
    // Indexed by the type's number, so the order must follow CheckpointType; a new type needs its
    // name here and a higher LAST_CHECKPOINT_TYPE.
    static constexpr std::array<std::string_view, LAST_CHECKPOINT_TYPE + 1> names = {
        "STARTUP",           "SHUTDOWN",         "FUNCTION_CALL",  "METHOD_CALL",        "FUNCTION_RETURN",
        "FUNCTION_EXCEPTION", "INCLUDE_CALL",    "INCLUDE_RETURN", "INCLUDE_EXCEPTION",  "SAPI_WRITE_START",
        "SAPI_WRITE_END",    "SAPI_FLUSH",       "SAPI_HEADER",    "SAPI_SEND_HEADERS",  "SCRIPT_EXIT",
        "SCRIPT_ERROR",      "CRASH",            "USER_EVENT"};
    return type <= LAST_CHECKPOINT_TYPE ? names[type] : "INVALID";
}

namespace Checkpoint {

void Base::set_type(CheckpointType type) {
    type_ = type;
    // An invalid checkpoint may have no room behind header_, so only the member changes then.
    if (valid_) {
        uint32_t word = MemBuf::le::load<uint32_t>(header_);
        MemBuf::le::store<uint32_t>(header_, (word & ~Header::TYPE_MASK) | static_cast<uint32_t>(type));
    }
}

bool Base::put_object(const void* class_entry, uint32_t handle) {
    if (!valid_)
        return false;
    // The class is copied (through the sink) before the value's bytes are claimed.
    const uint64_t ref = class_ref(class_entry);
    uint8_t* at = claim(1 + sizeof(uint64_t) + sizeof(uint32_t));
    if (at == nullptr)
        return false;
    at[0] = ValueType::OBJECT;
    MemBuf::le::store<uint64_t>(at + 1, ref);
    MemBuf::le::store<uint32_t>(at + 9, handle);
    return true;
}

bool Base::put_bytes(const void* bytes, size_t n) {
    // claim() expects n above 0, so an empty write just reports whether the record is still valid.
    if (n == 0)
        return valid_;
    uint8_t* at = claim(n);
    if (at != nullptr)
        std::memcpy(at, bytes, n);
    return at != nullptr;
}

bool Base::put_cut(int type, const char* text, size_t length, const RecordOptions& options, size_t* stored) {
    const size_t max = options.max_string_length > 0 ? static_cast<size_t>(options.max_string_length) : 48;
    if (text == nullptr)
        length = 0;
    const bool cut = length > max;
    const size_t kept = cut ? max : length;
    if (stored != nullptr)
        *stored = kept;
    // The type byte, the length (or the full length and the kept one) and the bytes as one unit.
    const size_t prefix = type >= 0 ? 1 : 0;
    // A string value of 100 bytes with a limit of 48 claims 1 + 8 + 48 = 57 bytes and stores -100,
    // 48 and the text's start. The negative sign tells a reader that a second length follows.
    uint8_t* at = claim(prefix + (cut ? 8 : 4) + kept);
    if (at == nullptr)
        return false;
    if (prefix != 0)
        *at++ = static_cast<uint8_t>(type);
    if (cut) {
        // The full length as a negative i32; a text beyond its range states the largest one.
        const int64_t full = length > 0x7fffffffu ? int64_t{0x7fffffff} : static_cast<int64_t>(length);
        MemBuf::le::store<int32_t>(at, static_cast<int32_t>(-full));
        MemBuf::le::store<int32_t>(at + 4, static_cast<int32_t>(max));
        at += 8;
    } else {
        MemBuf::le::store<int32_t>(at, static_cast<int32_t>(length));
        at += 4;
    }
    if (kept != 0)
        std::memcpy(at, text, kept);
    return true;
}

bool Base::put_counted(const char* text, size_t length) {
    if (text == nullptr)
        length = 0;
    // The record's last field: a text that would take the record beyond what its length field
    // can state keeps what fits and ends with the cut marker.
    const size_t taken = static_cast<size_t>(at_ - header_) - sizeof(uint32_t);
    // Sets aside the u64 length and the NUL; min() keeps the subtraction from wrapping. With 12
    // bytes taken, room is 16777215 - 21 = 16777194. If room cannot even hold the marker, the text
    // is written uncut and finish() drops the record as too long.
    const size_t room = Header::MAX_LENGTH - std::min<size_t>(taken + sizeof(uint64_t) + 1, Header::MAX_LENGTH);
    if (length > room && room >= CUT_MARKER.size()) {
        const size_t kept = room - CUT_MARKER.size();
        put(static_cast<uint64_t>(room));
        put_bytes(text, kept);
        put_bytes(CUT_MARKER.data(), CUT_MARKER.size());
        put(uint8_t{0});
        return valid_;
    }
    put(static_cast<uint64_t>(length));
    if (length > 0) {
        put_bytes(text, length);
        put(uint8_t{0});
    }
    return valid_;
}

bool put_resource(Base& cp, const char* type_name, const void* resource) {
    return cp.put_u8(ValueType::RESOURCE) && cp.put_text_ref(type_name) && cp.put_ref(resource);
}

namespace {

// The marker is the array's own, not a text of the script: a reader finds it by its whole text,
// so no string length limit cuts it.
bool put_cut_marker(Base& cp) {
    return cp.put_u8(ValueType::STRING) && cp.put_i32(static_cast<int32_t>(CUT_MARKER.size())) &&
           cp.put_bytes(CUT_MARKER.data(), CUT_MARKER.size());
}

}  // namespace

ArrayWriter::ArrayWriter(Base& cp, ArrayHelper& helper, uint32_t count, bool write_elements,
                         const RecordOptions& options)
    : cp_(cp), helper_(helper), options_(options), count_(count) {
    const int32_t max_depth = options.max_array_depth > 0 ? std::min(options.max_array_depth, MAX_ARRAY_DEPTH) : 2;
    // With a limit of 2, the outermost array sees depth 0 and one inside it depth 1; a third level
    // sees 2 and becomes the marker.
    if (helper_.depth >= max_depth) {
        put_cut_marker(cp_);
        return;
    }
    // Set together with the increment, before any write can fail, so the destructor lowers the
    // depth exactly when it was raised.
    entered_ = true;
    ++helper_.depth;
    if (!cp_.put_u8(ValueType::ARRAY))
        return;
    if (!write_elements || !options.trace_arrays) {
        cp_.put_i32(-static_cast<int32_t>(count > 0x7fffffffu ? 0x7fffffffu : count));
        return;
    }
    // Remembers where the count goes, as admit() rewrites it when the walk is cut.
    count_offset_ = cp_.position();
    elements_ = cp_.put_i32(static_cast<int32_t>(count > 0x7fffffffu ? 0x7fffffffu : count));
}

ArrayWriter::~ArrayWriter() {
    if (entered_)
        --helper_.depth;
}

bool ArrayWriter::admit() {
    if (!elements_)
        return false;
    uint32_t max = options_.max_array_elements > 0 ? static_cast<uint32_t>(options_.max_array_elements) : 10;
    ++helper_.counter;
    bool more_after_this = count_ > visited_ + 1;
    // The last slot of the budget goes to the marker if more elements follow. With a limit of 10
    // and a fresh counter, an array of 10 is written whole. One of 25 gets 9 elements, then the
    // marker paired with 16, the number left out, and its count becomes 10. The counter can
    // already exceed the limit when nested arrays spent it, and then even a last element is
    // replaced.
    if (helper_.counter > max || (helper_.counter == max && more_after_this)) {
        elements_ = false;
        if (put_cut_marker(cp_) &&
            put_long(cp_, static_cast<int64_t>(count_ - visited_)))
            MemBuf::le::store<int32_t>(cp_.at(count_offset_), static_cast<int32_t>(visited_ + 1));
        return false;
    }
    ++visited_;
    return true;
}

}  // namespace Checkpoint
}  // namespace CT
