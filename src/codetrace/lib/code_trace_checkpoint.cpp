#include "codetrace/lib/code_trace_checkpoint.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace CT {

size_t whole_records_within(const uint8_t* base, size_t used, size_t bound) {
    size_t at = 0;
    while (used - at >= sizeof(uint32_t)) {
        const size_t next = at + sizeof(uint32_t) + (MemBuf::le::load<uint32_t>(base + at) >> Header::LENGTH_SHIFT);
        if (next > used || next > bound)
            break;
        at = next;
    }
    return at;
}

std::string_view checkpoint_type_name(uint32_t type) {
    static constexpr std::array<std::string_view, LAST_CHECKPOINT_TYPE + 1> names = {
        "STARTUP",           "SHUTDOWN",         "FUNCTION_CALL",  "METHOD_CALL",        "FUNCTION_RETURN",
        "FUNCTION_EXCEPTION", "INCLUDE_CALL",    "INCLUDE_RETURN", "INCLUDE_EXCEPTION",  "SAPI_WRITE_START",
        "SAPI_WRITE_END",    "SAPI_FLUSH",       "SAPI_HEADER",    "SAPI_SEND_HEADERS",  "SCRIPT_EXIT",
        "SCRIPT_ERROR",      "CRASH",            "USER_EVENT"};
    return type <= LAST_CHECKPOINT_TYPE ? names[type] : "INVALID";
}

namespace Checkpoint {

Base::Base(MemBuf::Buffer& buffer, CheckpointType type, RefSink* refs)
    : buffer_(buffer), transaction_(buffer), type_(type), refs_(refs) {
    header_ = buffer_.claim(sizeof(uint32_t));
    if (header_ != nullptr) {
        MemBuf::le::store<uint32_t>(header_, static_cast<uint32_t>(type));
        valid_ = true;
    }
}

uint64_t Base::address() const { return valid_ ? reinterpret_cast<uintptr_t>(header_) : 0; }

void Base::set_type(CheckpointType type) {
    type_ = type;
    if (header_ != nullptr) {
        uint32_t word = MemBuf::le::load<uint32_t>(header_);
        MemBuf::le::store<uint32_t>(header_, (word & ~Header::TYPE_MASK) | static_cast<uint32_t>(type));
    }
}

bool Base::store(int mask, const RecordOptions& options) {
    if (!valid_)
        return false;
    const bool time = (mask & PART_TIME) != 0 && options.trace_time;
    const bool memory = (mask & PART_MEMORY) != 0 && options.trace_memory_usage;
    const bool location = (mask & PART_LOCATION) != 0 && file_ != nullptr && options.trace_source_lines;
    const uint64_t file = !location ? 0 : refs_ ? refs_->text(file_) : address_of(file_);
    // The parts are claimed as one block: one bound check for all of them.
    uint8_t* at = buffer_.claim((time ? 12 : 0) + (memory ? 8 : 0) + (location ? 12 : 0));
    if (at == nullptr) {
        valid_ = false;
        return false;
    }
    uint32_t bits = 0;
    if (time) {
        const YTime::Timestamp now = options.clock();
        MemBuf::le::store<uint64_t>(at, static_cast<uint64_t>(now.sec));
        MemBuf::le::store<uint32_t>(at + 8, static_cast<uint32_t>(now.nsec));
        at += 12;
        bits |= Header::TIME;
    }
    if (memory) {
        MemBuf::le::store<uint64_t>(at, options.memory_usage != nullptr ? options.memory_usage() : uint64_t{0});
        at += 8;
        bits |= Header::MEMORY;
    }
    if (location) {
        MemBuf::le::store<uint64_t>(at, file);
        MemBuf::le::store<uint32_t>(at + 8, line_);
        bits |= Header::LOCATION;
    }
    header_[0] = static_cast<uint8_t>(header_[0] | bits);
    return true;
}

bool Base::put_bytes(const void* bytes, size_t n) {
    valid_ = valid_ && buffer_.write(bytes, n);
    return valid_;
}

bool Base::put_str_cut(const char* text, size_t length, const RecordOptions& options, size_t* stored) {
    size_t max = options.max_string_length > 0 ? static_cast<size_t>(options.max_string_length) : 48;
    if (text == nullptr)
        length = 0;
    size_t kept = length;
    if (length <= max) {
        put(static_cast<int32_t>(length));
    } else {
        // The full length as a negative i32; a text beyond its range states the largest one.
        int64_t full = length > 0x7fffffffu ? int64_t{0x7fffffff} : static_cast<int64_t>(length);
        put(static_cast<int32_t>(-full));
        put(static_cast<int32_t>(max));
        kept = max;
    }
    put_bytes(text, kept);
    if (stored != nullptr)
        *stored = kept;
    return valid_;
}

bool Base::put_counted(const char* text, size_t length) {
    if (text == nullptr)
        length = 0;
    // The record's last field: a text that would take the record beyond what its length field
    // can state keeps what fits and ends with the cut marker.
    const size_t taken = buffer_.used() - transaction_.offset() - sizeof(uint32_t);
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

bool Base::finish() {
    if (!valid_)
        return false;
    size_t length = buffer_.used() - transaction_.offset() - sizeof(uint32_t);
    if (length > Header::MAX_LENGTH) {
        valid_ = false;
        transaction_.rollback();
        header_ = nullptr;
        return false;
    }
    uint32_t word = MemBuf::le::load<uint32_t>(header_);
    MemBuf::le::store<uint32_t>(header_, (word & 0xffu) | static_cast<uint32_t>(length << Header::LENGTH_SHIFT));
    return true;
}

bool put_value_type(Base& cp, uint8_t type) { return cp.put_u8(type); }

bool put_long(Base& cp, int64_t v) { return cp.put_u8(ValueType::LONG) && cp.put_i64(v); }

bool put_double(Base& cp, double v) { return cp.put_u8(ValueType::DOUBLE) && cp.put_f64(v); }

bool put_string(Base& cp, const char* text, size_t length, const RecordOptions& options) {
    return cp.put_u8(ValueType::STRING) && cp.put_str_cut(text, length, options);
}

bool put_object(Base& cp, const void* class_entry, uint32_t handle) {
    return cp.put_u8(ValueType::OBJECT) && cp.put_class_ref(class_entry) && cp.put_u32(handle);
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
    if (helper_.depth >= max_depth) {
        put_cut_marker(cp_);
        return;
    }
    entered_ = true;
    ++helper_.depth;
    if (!cp_.put_u8(ValueType::ARRAY))
        return;
    if (!write_elements || !options.trace_arrays) {
        cp_.put_i32(-static_cast<int32_t>(count > 0x7fffffffu ? 0x7fffffffu : count));
        return;
    }
    count_offset_ = cp_.buffer().used();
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
    if (helper_.counter > max || (helper_.counter == max && more_after_this)) {
        elements_ = false;
        if (put_cut_marker(cp_) &&
            put_long(cp_, static_cast<int64_t>(count_ - visited_)))
            MemBuf::le::store<int32_t>(cp_.buffer().base() + count_offset_, static_cast<int32_t>(visited_ + 1));
        return false;
    }
    ++visited_;
    return true;
}

}  // namespace Checkpoint
}  // namespace CT
