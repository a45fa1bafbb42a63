/*
 * Decodes trace records from a byte view and checks each against its own length. read() takes the
 * header and the optional time, memory and location, then read_payload() picks the layout by type
 * and uses read_value() for nested values. The same walk serves two callers through a sink:
 * read_record() keeps texts and values in the record, while read_record_refs() passes just the
 * references to a visitor. Values are delivered flat, an array ahead of its elements, and
 * skip_value() steps through that order. Failures travel up as false and become MALFORMED in
 * read().
 */
#include "codetrace/lib/code_trace_reader.h"

namespace CT::Reader {

namespace {

using MemBuf::View;

bool read_ref(View& v, Ref& ref) { return v.retrieve(ref.value, ref.pos); }

// A length n of 0 or more is followed by n bytes. A negative one gives the full length of a cut
// text and is followed by the stored length: -5000 and 100 mean that 100 of 5000 bytes are
// present.
bool read_cut_text(View& v, CutText& t) {
    int32_t n = 0;
    if (!v.retrieve(n))
        return false;
    if (n >= 0) {
        t.length = static_cast<uint64_t>(n);
        t.stored = static_cast<uint32_t>(n);
    } else {
        int32_t stored = 0;
        if (!v.retrieve(stored) || stored < 0)
            return false;
        // Widened before the negation, since the lowest int32_t has no positive counterpart in 32
        // bits.
        t.length = static_cast<uint64_t>(-static_cast<int64_t>(n));
        t.stored = static_cast<uint32_t>(stored);
        // The cut form has to store less than the full length, so an uncut text has just one valid
        // encoding.
        if (t.stored >= t.length)
            return false;
    }
    return v.skip(t.stored, t.pos);
}

bool read_counted(View& v, CountedText& t) {
    if (!v.retrieve(t.length))
        return false;
    // An empty text ends with its length: neither bytes nor a terminating NUL follow. Any other is
    // followed by its bytes and a NUL that the length leaves out.
    if (t.length == 0)
        return true;
    size_t nul_at = 0;
    uint8_t nul = 1;
    return t.length < v.size() && v.skip(static_cast<size_t>(t.length), t.pos) && v.retrieve(nul, nul_at) &&
           nul == 0;
}

// Where a record's texts and values go: kept whole in the record, or only their reference fields
// handed to a visitor (the additional data needs nothing else).
struct KeepAll {
    Record& r;
    void location(const Ref&) {}
    void text(const Ref& ref) { r.texts.push_back(ref); }
    void function(const Ref&) {}
    void value(const Value& value) { r.values.push_back(value); }
};

// A location's file and a resource's type are references to texts, an object's is one to its
// class. Strings hold their bytes in the trace, so they have nothing to report.
struct RefsOnly {
    RefVisitor& visit;
    void location(const Ref& ref) { visit.text(ref); }
    void text(const Ref& ref) { visit.text(ref); }
    void function(const Ref& ref) { visit.function(ref); }
    void value(const Value& value) {
        if (value.type == ValueType::OBJECT)
            visit.class_entry(value.ref);
        else if (value.type == ValueType::RESOURCE)
            visit.text(value.ref);
    }
};

// Reads one value and, for an array, its elements by recursion; the depth limit bounds the stack
// that nested data can use. The type goes back through the last parameter because the value itself
// goes to the sink, where the caller cannot look at it.
template <typename Sink>
bool read_value(View& v, Sink& sink, int depth, uint8_t* type = nullptr) {
    if (depth > MAX_VALUE_DEPTH)
        return false;
    Value value;
    if (!v.retrieve(value.type))
        return false;
    bool ok = true;
    switch (value.type) {
    case ValueType::LONG:
        ok = v.retrieve(value.long_value);
        break;
    case ValueType::DOUBLE:
        ok = v.retrieve(value.double_value);
        break;
    case ValueType::STRING:
        ok = read_cut_text(v, value.text);
        break;
    case ValueType::OBJECT:
        ok = read_ref(v, value.ref) && v.retrieve(value.handle);
        break;
    case ValueType::RESOURCE:
        ok = read_ref(v, value.ref) && v.retrieve(value.address);
        break;
    case ValueType::ARRAY:
        ok = v.retrieve(value.count);
        break;
    // Values such as null, true and false are complete with their type byte. An unknown type is
    // taken the same way, and the printer shows its number.
    default:
        break;
    }
    if (!ok)
        return false;
    if (type != nullptr)
        *type = value.type;
    // The array goes to the sink before its elements, the order that Printer::value() and
    // skip_value() count on. A negative count runs no pass of the loop, as no elements follow.
    sink.value(value);
    if (value.type != ValueType::ARRAY)
        return true;
    // Each pair takes at least two bytes: a count beyond the data fails as soon as it runs out.
    for (int32_t i = 0; i < value.count; ++i) {
        uint8_t key = 0;
        if (!read_value(v, sink, depth + 1, &key))
            return false;
        // Array keys are integers or strings; anything else means that the data is out of step.
        if (key != ValueType::LONG && key != ValueType::STRING)
            return false;
        if (!read_value(v, sink, depth + 1))
            return false;
    }
    return true;
}

template <typename Sink>
bool read_values(View& v, Sink& sink, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!read_value(v, sink, 0))
            return false;
    }
    return true;
}

template <typename Sink>
bool read_text_ref(View& v, Sink& sink) {
    Ref ref;
    if (!read_ref(v, ref))
        return false;
    sink.text(ref);
    return true;
}

template <typename Sink>
bool read_payload(View& v, Record& r, Sink& sink) {
    switch (static_cast<CheckpointType>(r.type)) {
    case CheckpointType::STARTUP:
        for (int i = 0; i < 4; ++i) {
            if (!read_text_ref(v, sink))
                return false;
        }
        return true;
    case CheckpointType::FUNCTION_CALL:
    case CheckpointType::METHOD_CALL:
        if (!read_ref(v, r.function))
            return false;
        sink.function(r.function);
        // Only a method call carries an object, placed before the argument count.
        r.has_this = r.type == static_cast<uint32_t>(CheckpointType::METHOD_CALL);
        if (r.has_this && !read_value(v, sink, 0))
            return false;
        return v.retrieve(r.argc) && read_values(v, sink, r.argc);
    case CheckpointType::FUNCTION_RETURN:
    case CheckpointType::FUNCTION_EXCEPTION:
    case CheckpointType::INCLUDE_EXCEPTION:
        return read_ref(v, r.call) && read_values(v, sink, 1);
    case CheckpointType::INCLUDE_CALL:
        return read_text_ref(v, sink);
    case CheckpointType::INCLUDE_RETURN:
    case CheckpointType::SAPI_WRITE_END:
        return read_ref(v, r.call);
    case CheckpointType::SAPI_WRITE_START:
        r.has_text = true;
        return read_cut_text(v, r.text);
    case CheckpointType::SAPI_HEADER:
        if (!v.retrieve(r.operation))
            return false;
        // Operations 0 to 2 carry a header text; for higher ones the record ends after the
        // operation.
        r.has_text = r.operation <= 2;
        return !r.has_text || read_cut_text(v, r.text);
    case CheckpointType::SAPI_SEND_HEADERS:
    case CheckpointType::SCRIPT_ERROR:
        return v.retrieve(r.number) && read_counted(v, r.counted);
    case CheckpointType::USER_EVENT:
        return read_text_ref(v, sink) && v.retrieve(r.number);
    case CheckpointType::SHUTDOWN:
    case CheckpointType::SAPI_FLUSH:
    case CheckpointType::SCRIPT_EXIT:
    case CheckpointType::CRASH:
        return true;
    }
    // Reached by a type number within the range that has no case above; read() reports it as
    // MALFORMED.
    return false;
}

// The view moves past the header at once and past the body only on success. A sink may already
// have received references from a record that then turns out malformed.
template <typename Sink>
Result read(View& v, Record& r, Sink& sink) {
    if (!v.more())
        return Result::END;
    if (!v.retrieve(r.header, r.pos))
        return Result::MALFORMED;
    r.type = r.header & Header::TYPE_MASK;
    r.length = r.header >> Header::LENGTH_SHIFT;
    if (r.type > LAST_CHECKPOINT_TYPE)
        return Result::INVALID;
    r.has_time = (r.header & Header::TIME) != 0;
    r.has_memory = (r.header & Header::MEMORY) != 0;
    r.has_location = (r.header & Header::LOCATION) != 0;
    // A record ends exactly where its length says; nothing may be read beyond it.
    size_t body = r.pos + sizeof(uint32_t);
    // The subtraction cannot wrap, because the header was read up to body. Comparing this way also
    // avoids overflow in body + r.length.
    if (r.length > v.size() - body)
        return Result::MALFORMED;
    // This view starts at the trace's first byte and ends with the record, so positions taken from
    // it are offsets in the whole trace while reads stop at the record's end.
    View rec(v.data(), body + r.length);
    size_t skipped = 0;
    rec.skip(body, skipped);
    // The optional parts have fixed sizes: one bound check for all of them.
    size_t at = 0;
    // With time and location but no memory this is 24 bytes: the seconds at 0, the nanoseconds at
    // 8, the file at 12 and the line at 20.
    bool ok = rec.skip((r.has_time ? 12 : 0) + (r.has_memory ? 8 : 0) + (r.has_location ? 12 : 0), at);
    if (ok && r.has_time) {
        r.seconds = MemBuf::le::load<uint64_t>(v.data() + at);
        r.nanoseconds = MemBuf::le::load<uint32_t>(v.data() + at + 8);
        at += 12;
    }
    if (ok && r.has_memory) {
        r.memory = MemBuf::le::load<uint64_t>(v.data() + at);
        at += 8;
    }
    if (ok && r.has_location) {
        r.file = {MemBuf::le::load<uint64_t>(v.data() + at), at};
        r.line = MemBuf::le::load<uint32_t>(v.data() + at + 8);
        sink.location(r.file);
    }
    ok = ok && read_payload(rec, r, sink);
    // A payload that leaves bytes over is as malformed as one that runs short.
    if (!ok || rec.position() != body + r.length)
        return Result::MALFORMED;
    if (r.length != 0 && !v.skip(r.length, skipped))
        return Result::MALFORMED;
    return Result::OK;
}

}  // namespace

// Resets the record but keeps its vectors' memory: they are moved out, emptied and moved back
// around the assignment, so a loop over many records seldom allocates. The reset keeps fields of
// the previous record from showing up in this one.
Result read_record(View& v, Record& r) {
    std::vector<Ref> texts = std::move(r.texts);
    std::vector<Value> values = std::move(r.values);
    texts.clear();
    values.clear();
    r = Record{};
    r.texts = std::move(texts);
    r.values = std::move(values);
    KeepAll sink{r};
    return read(v, r, sink);
}

Result read_record_refs(View& v, Record& r, RefVisitor& visit) {
    // The walk reads only the header fields back; the rest of the record is scratch.
    r.has_this = r.has_text = false;
    RefsOnly sink{visit};
    return read(v, r, sink);
}

// Returns the index after the value at i, whole content included, or the size of the vector when i
// is past the end.
size_t skip_value(const std::vector<Value>& values, size_t i) {
    if (i >= values.size())
        return values.size();
    const Value& v = values[i++];
    if (v.type == ValueType::ARRAY) {
        // The inner call skips the key and the outer one its value. An array of two plain pairs at
        // index 0 goes 1, 3, 5; one with a negative count takes only its own entry.
        for (int32_t k = 0; k < v.count && i < values.size(); ++k)
            i = skip_value(values, skip_value(values, i));
    }
    return i;
}

}  // namespace CT::Reader
