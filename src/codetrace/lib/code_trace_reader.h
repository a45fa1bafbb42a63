#pragma once
// Reads a code trace back, record by record and field by field. Nothing in the data is trusted:
// every field is checked against the bytes present, a record's stated length must match what
// its fields took, array nesting is bounded, and a malformed record ends the reading.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codetrace/lib/code_trace_buffer.h"
#include "codetrace/lib/code_trace_checkpoint.h"

namespace CT::Reader {

// A field holding an address (string, function, class or record reference), with its offset.
struct Ref {
    uint64_t value = 0;
    size_t pos = 0;
};

// A cut string: `stored` bytes at `pos` of a text of `length` bytes.
struct CutText {
    size_t pos = 0;
    uint64_t length = 0;
    uint32_t stored = 0;
    bool cut() const { return stored < length; }
};

// A counted text: `length` bytes at `pos` (a NUL follows them in the data).
struct CountedText {
    size_t pos = 0;
    uint64_t length = 0;
};

// One PHP value. Values are kept flat in pre-order: an array with a count of 0 or more is
// followed by its pairs, each a key and a value (itself possibly an array).
struct Value {
    uint8_t type = 0;
    int64_t long_value = 0;
    double double_value = 0;
    CutText text;
    Ref ref;               // an object's class, a resource's type name
    uint64_t address = 0;  // a resource
    uint32_t handle = 0;   // an object
    int32_t count = 0;     // an array: pairs that follow, or minus the elements not written
};

struct Record {
    uint32_t type = 0;
    uint32_t header = 0;
    size_t pos = 0;
    uint32_t length = 0;
    bool has_time = false, has_memory = false, has_location = false;
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint64_t memory = 0;
    Ref file;
    uint32_t line = 0;

    // STARTUP: request URI, URL, host, method; INCLUDE_CALL: the file; USER_EVENT: the text.
    std::vector<Ref> texts;
    Ref function;      // FUNCTION_CALL, METHOD_CALL
    Ref call;          // returns and exceptions: their call; SAPI_WRITE_END: its write start
    bool has_this = false;
    uint32_t argc = 0;
    // METHOD_CALL: `$this` first; calls: the arguments; returns and exceptions: one value.
    std::vector<Value> values;
    uint8_t operation = 0;  // SAPI_HEADER
    bool has_text = false;  // SAPI_WRITE_START, SAPI_HEADER with an operation of 0 to 2
    CutText text;
    // SAPI_SEND_HEADERS: the response code; SCRIPT_ERROR: the error type; USER_EVENT: its number.
    uint32_t number = 0;
    CountedText counted;  // SAPI_SEND_HEADERS: the status line; SCRIPT_ERROR: the message
};

// Nesting of arrays beyond this makes a record malformed.
inline constexpr int MAX_VALUE_DEPTH = MAX_ARRAY_DEPTH;

enum class Result {
    OK,
    END,        // no data left
    INVALID,    // a type above 17: the walk ends here
    MALFORMED,  // cut short or inconsistent
};

// Reads the record at the view's position into `record` (whose vectors are reused).
Result read_record(MemBuf::View& view, Record& record);

// Receives the reference fields of a record in the order they lie: the location's file, then
// the payload's texts, function, and the classes and resource type names inside its values.
class RefVisitor {
public:
    virtual void text(const Ref& ref) = 0;
    virtual void class_entry(const Ref& ref) = 0;
    virtual void function(const Ref& ref) = 0;

protected:
    ~RefVisitor() = default;
};

// Reads the record as read_record does, with the same checks, but keeps neither its texts nor
// its values: their references go to the visitor as they are read (the cheap walk of the upload).
// Of `record`, only the header fields (type, header, pos, length, the part flags) are meaningful.
Result read_record_refs(MemBuf::View& view, Record& record, RefVisitor& visit);

// Index of the value after the one at `i` and everything nested in it.
size_t skip_value(const std::vector<Value>& values, size_t i);

}  // namespace CT::Reader
