#pragma once
// The records of a code trace and their writers. A trace is a run of records back to back, each
// a u32 header word (type in bits 0-4, part bits 0x20 time, 0x40 memory, 0x80 location, length
// of the rest in bits 8-31), the optional parts in the order time, memory, location, then the
// payload of its type. A checkpoint writes one record straight into the trace buffer as one
// unit: a record that does not fit leaves no byte behind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "YTime.h"
#include "codetrace/lib/code_trace_buffer.h"

namespace CT {

enum class CheckpointType : uint8_t {
    STARTUP = 0,
    SHUTDOWN = 1,
    FUNCTION_CALL = 2,
    METHOD_CALL = 3,
    FUNCTION_RETURN = 4,
    FUNCTION_EXCEPTION = 5,
    INCLUDE_CALL = 6,
    INCLUDE_RETURN = 7,
    INCLUDE_EXCEPTION = 8,
    SAPI_WRITE_START = 9,
    SAPI_WRITE_END = 10,
    SAPI_FLUSH = 11,
    SAPI_HEADER = 12,
    SAPI_SEND_HEADERS = 13,
    SCRIPT_EXIT = 14,
    SCRIPT_ERROR = 15,
    CRASH = 16,
    USER_EVENT = 17,
};
inline constexpr uint8_t LAST_CHECKPOINT_TYPE = 17;

// The type's name as log lines and the readable form show it; "INVALID" above 17.
std::string_view checkpoint_type_name(uint32_t type);

namespace Header {
inline constexpr uint32_t TYPE_MASK = 0x1f;
inline constexpr uint32_t TIME = 0x20;
inline constexpr uint32_t MEMORY = 0x40;
inline constexpr uint32_t LOCATION = 0x80;
inline constexpr uint32_t LENGTH_SHIFT = 8;
inline constexpr uint32_t MAX_LENGTH = 0xffffff;
}  // namespace Header

// Type bytes of PHP values (the engine's own zval types).
namespace ValueType {
inline constexpr uint8_t UNDEF = 0, NUL = 1, FALSE = 2, TRUE = 3, LONG = 4, DOUBLE = 5, STRING = 6, ARRAY = 7,
                         OBJECT = 8, RESOURCE = 9, REFERENCE = 10;
}

// The bytes of the longest run of whole records at the start of a trace of `used` bytes that
// takes at most `bound` bytes: where a trace may be cut.
size_t whole_records_within(const uint8_t* base, size_t used, size_t bound);

// Text of the pair that marks where an array was cut, of an array too deep to be written, and
// of the end of a counted text cut to fit its record's length field.
inline constexpr std::string_view CUT_MARKER = "**CUT**";

// The deepest nesting of arrays that a reader accepts: the writer cuts there, whatever the
// setting asks.
inline constexpr int32_t MAX_ARRAY_DEPTH = 128;

// What the recorded values and optional parts depend on; the tracer fills it from its settings.
struct RecordOptions {
    bool trace_time = true;
    bool trace_memory_usage = true;
    bool trace_source_lines = true;
    bool trace_arrays = true;
    int32_t max_string_length = 48;
    int32_t max_array_depth = 2;
    int32_t max_array_elements = 10;
    YTime::Timestamp (*clock)() = &YTime::monotonicClock;
    // The engine's memory usage; null records 0.
    uint64_t (*memory_usage)() = nullptr;
};

namespace Checkpoint {

// Mask bits of Base::store: which optional parts the writer asks for.
inline constexpr int PART_TIME = 1, PART_MEMORY = 2, PART_LOCATION = 4;

// What the references of records to texts, classes and functions hold: the writer's sink copies
// each object once and answers the copy's reference. Without a sink a reference holds the
// object's own address.
class RefSink {
public:
    virtual ~RefSink() = default;
    virtual uint64_t text(const char* text) = 0;
    virtual uint64_t class_entry(const void* class_entry) = 0;
    virtual uint64_t function(const void* function) = 0;
};

// Writes one record. Construction reserves the header word; store() writes the optional parts,
// the put functions the payload, finish() the length. The record is written in place past the
// buffer's cursor, which finish() moves past it: a record that is not finished, or that a write
// did not fit (the checkpoint is then invalid, and nothing more is written), leaves no byte
// behind. One checkpoint at a time writes into a buffer.
// Inline: a traced request writes two records per call.
class Base {
public:
    Base(MemBuf::Buffer& buffer, CheckpointType type, RefSink* refs = nullptr)
        : buffer_(buffer), transaction_(buffer), header_(buffer.cursor()), at_(header_), end_(buffer.room_end()),
          type_(type), refs_(refs) {
        valid_ = true;
        if (claim(sizeof(uint32_t)) != nullptr)
            MemBuf::le::store<uint32_t>(header_, static_cast<uint32_t>(type));
    }
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    bool valid() const { return valid_; }
    CheckpointType type() const { return type_; }
    // Address of the header word: what record references written later hold. 0 when invalid.
    uint64_t address() const { return valid_ ? address_of(header_) : 0; }
    size_t offset() const { return transaction_.offset(); }
    // Offset in the buffer of the next byte to write.
    size_t position() const { return static_cast<size_t>(at_ - buffer_.base()); }
    // The written byte at an offset of the buffer, to rewrite in place.
    uint8_t* at(size_t offset) const { return buffer_.base() + offset; }

    void set_location(const char* file, uint32_t line) {
        file_ = file;
        line_ = line;
    }
    // The optional parts asked for by the mask, each when its setting is on.
    bool store(int mask, const RecordOptions& options);
    // The type bits of the header (FUNCTION_CALL becomes METHOD_CALL once `$this` is known).
    void set_type(CheckpointType type);

    bool put_u8(uint8_t v) { return put(v); }
    bool put_u32(uint32_t v) { return put(v); }
    bool put_i32(int32_t v) { return put(v); }
    bool put_u64(uint64_t v) { return put(v); }
    bool put_i64(int64_t v) { return put(v); }
    bool put_f64(double v) { return put(v); }
    // A value's type byte and its fixed-size payload, written as one unit.
    template <typename T>
    bool put_typed(uint8_t type, T payload) {
        uint8_t* at = claim(1 + sizeof(T));
        if (at == nullptr)
            return false;
        at[0] = type;
        MemBuf::le::store(at + 1, payload);
        return true;
    }
    // A reference to a text, a class or a function, through the sink; 0 for none.
    bool put_text_ref(const char* text) { return valid_ && put(text != nullptr && refs_ ? refs_->text(text) : address_of(text)); }
    bool put_class_ref(const void* class_entry) { return valid_ && put(class_ref(class_entry)); }
    bool put_function_ref(const void* function) {
        return valid_ && put(function != nullptr && refs_ ? refs_->function(function) : address_of(function));
    }
    // A reference to a record of the trace, or to memory of the process: its address.
    bool put_ref(const void* p) { return put(address_of(p)); }
    // The object value: type byte, class reference, handle.
    bool put_object(const void* class_entry, uint32_t handle);
    bool put_bytes(const void* bytes, size_t n);
    // A cut string: i32 length and the bytes, or i32 -length, i32 max and the first max bytes.
    bool put_str_cut(const char* text, size_t length, const RecordOptions& options, size_t* stored = nullptr) {
        return put_cut(-1, text, length, options, stored);
    }
    // A string value: its type byte and the cut string.
    bool put_string(const char* text, size_t length, const RecordOptions& options) {
        return put_cut(ValueType::STRING, text, length, options, nullptr);
    }
    // A counted text, the record's last field: u64 length, then the bytes and a NUL when the
    // length is above 0. One too long for the record's length field is cut to fit and ends
    // with CUT_MARKER.
    bool put_counted(const char* text, size_t length);
    // Writes the length into the header and ends the record in the buffer. A record too long to
    // state its length (16 MiB and more) is dropped whole. The result is the record's validity.
    bool finish() {
        if (!valid_)
            return false;
        const size_t length = static_cast<size_t>(at_ - header_) - sizeof(uint32_t);
        if (length > Header::MAX_LENGTH) [[unlikely]] {
            invalidate();
            return false;
        }
        const uint32_t word = MemBuf::le::load<uint32_t>(header_);
        MemBuf::le::store<uint32_t>(header_, (word & 0xffu) | static_cast<uint32_t>(length << Header::LENGTH_SHIFT));
        buffer_.commit(at_);
        return true;
    }

private:
    static uint64_t address_of(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
    uint64_t class_ref(const void* class_entry) {
        return class_entry != nullptr && refs_ ? refs_->class_entry(class_entry) : address_of(class_entry);
    }
    // Where the next n bytes (n above 0) go; null (and the checkpoint invalid) when they do not
    // fit. An invalid checkpoint has no room left: one bound check serves.
    uint8_t* claim(size_t n) {
        if (n > static_cast<size_t>(end_ - at_)) [[unlikely]] {
            if (valid_)
                buffer_.fail();
            invalidate();
            return nullptr;
        }
        uint8_t* at = at_;
        at_ += n;
        return at;
    }
    void invalidate() {
        valid_ = false;
        end_ = at_;
    }
    template <typename T>
    bool put(T v) {
        uint8_t* at = claim(sizeof(T));
        if (at != nullptr)
            MemBuf::le::store(at, v);
        return at != nullptr;
    }
    // put_str_cut after the type byte, when type is one (0 to 255), as one claim.
    bool put_cut(int type, const char* text, size_t length, const RecordOptions& options, size_t* stored);

    MemBuf::Buffer& buffer_;
    MemBuf::Transaction transaction_;
    uint8_t* header_;
    // The next byte to write, and the end of the room.
    uint8_t* at_;
    uint8_t* end_;
    CheckpointType type_;
    bool valid_ = false;
    const char* file_ = nullptr;
    uint32_t line_ = 0;
    RefSink* refs_;
};

inline bool Base::store(int mask, const RecordOptions& options) {
    if (!valid_)
        return false;
    const bool time = (mask & PART_TIME) != 0 && options.trace_time;
    const bool memory = (mask & PART_MEMORY) != 0 && options.trace_memory_usage;
    const bool location = (mask & PART_LOCATION) != 0 && file_ != nullptr && options.trace_source_lines;
    const uint64_t file = !location ? 0 : refs_ ? refs_->text(file_) : address_of(file_);
    // The parts are claimed as one block: one bound check for all of them.
    const size_t size = (time ? 12 : 0) + (memory ? 8 : 0) + (location ? 12 : 0);
    if (size == 0)
        return true;
    uint8_t* at = claim(size);
    if (at == nullptr)
        return false;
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

// The budget of one top-level value (an argument, `$this`, a returned value, an exception):
// nested arrays share its element counter and depth.
struct ArrayHelper {
    uint32_t counter = 0;
    int32_t depth = 0;
};

// Scalar PHP values.
inline bool put_value_type(Base& cp, uint8_t type) { return cp.put_u8(type); }  // types without payload
inline bool put_long(Base& cp, int64_t v) { return cp.put_typed(ValueType::LONG, v); }
inline bool put_double(Base& cp, double v) { return cp.put_typed(ValueType::DOUBLE, v); }
inline bool put_string(Base& cp, const char* text, size_t length, const RecordOptions& options) {
    return cp.put_string(text, length, options);
}
inline bool put_object(Base& cp, const void* class_entry, uint32_t handle) { return cp.put_object(class_entry, handle); }
bool put_resource(Base& cp, const char* type_name, const void* resource);

// One array value. The caller walks the elements: before each, admit() says whether to write
// it (key, then value); false means the element budget is spent, the cut marker is written and
// the walk ends. An array at the depth limit is written as the string "**CUT**" and elements()
// is false; so it is when the elements are not to be written (the array is being walked
// further up, or arrays are not traced), which writes the count as -count.
class ArrayWriter {
public:
    ArrayWriter(Base& cp, ArrayHelper& helper, uint32_t count, bool write_elements, const RecordOptions& options);
    ~ArrayWriter();
    ArrayWriter(const ArrayWriter&) = delete;
    ArrayWriter& operator=(const ArrayWriter&) = delete;

    bool elements() const { return elements_; }
    bool admit();

private:
    Base& cp_;
    ArrayHelper& helper_;
    const RecordOptions& options_;
    uint32_t count_;
    uint32_t visited_ = 0;
    size_t count_offset_ = 0;
    bool elements_ = false;
    bool entered_ = false;
};

}  // namespace Checkpoint
}  // namespace CT
