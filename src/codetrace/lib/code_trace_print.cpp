/*
 * Reads a trace record by record and appends one line of text for each, then a closing line with
 * the totals. run() drives the reader and numbers the records from 0, line() prints the prefix,
 * the payload by record type and the location, and the small helpers resolve references through
 * the additional data. Two pieces of state link the lines: depth_ gives the indentation, and
 * records_ maps the offset of each record to its number, so that a return can name its call.
 * Because a record is decoded completely before it is printed, line() relies on the number of
 * texts and values that the reader guarantees for each type.
 */
#include "codetrace/lib/code_trace_print.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "codetrace/lib/code_trace_add_data.h"
#include "codetrace/lib/code_trace_reader.h"

namespace CT {

namespace {

using Reader::Record;
using Reader::Value;

// Indentation stops growing here, so deep recursion keeps lines short.
constexpr int MAX_INDENT = 32;

// Keeps the output on one line and in printable ASCII: a tab becomes \x09, and each byte of a
// UTF-8 sequence is written as its own \x code. The loop variable is unsigned so that bytes from
// 0x80 up compare and print as 128 to 255, not as negative numbers.
void escape(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += fmt::format("\\{}", static_cast<char>(c));
        else if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else if (c == '\n')
            out += "\\n";
        else
            out += fmt::format("\\x{:02x}", c);
    }
}

class Printer {
public:
    // The input and the output are held by reference and have to outlive the printer;
    // print_trace() uses it as a temporary within one call.
    Printer(const TraceInput& in, std::string& out)
        : in_(in), out_(out), add_(in.add_data, in.add_data_size, in.add_data_base) {}

    PrintResult run();

private:
    std::string_view bytes(size_t pos, uint64_t n) const {
        return {reinterpret_cast<const char*>(in_.trace + pos), static_cast<size_t>(n)};
    }
    void text_ref(uint64_t ref) {
        if (ref == 0) {
            out_ += "-";
            return;
        }
        std::optional<std::string_view> t = add_.text(ref);
        if (!t) {
            out_ += fmt::format("<bad text {:#x}>", ref);
            return;
        }
        out_ += '"';
        escape(out_, *t);
        out_ += '"';
    }
    // For names inside a larger expression: no quotes, and a missing name prints as "?", where
    // text_ref() prints "-".
    void plain_text(uint64_t ref) {
        std::optional<std::string_view> t = ref != 0 ? add_.text(ref) : std::nullopt;
        if (t)
            escape(out_, *t);
        else
            out_ += ref == 0 ? "?" : fmt::format("<bad text {:#x}>", ref);
    }
    void class_name(uint64_t ref) {
        std::optional<AddDataView::Class> c = add_.class_entry(ref);
        if (c)
            plain_text(c->name);
        else
            out_ += fmt::format("<bad class {:#x}>", ref);
    }
    void function_name(uint64_t ref) {
        std::optional<AddDataView::Func> f = add_.function(ref);
        if (!f) {
            out_ += fmt::format("<bad function {:#x}>", ref);
            return;
        }
        if (f->scope != 0) {
            class_name(f->scope);
            out_ += "::";
        }
        plain_text(f->name);
    }
    // The stored bytes come from the trace itself, not from the additional data. When the text was
    // cut, the full length follows, as in "abc"...(5000 bytes).
    void cut_text(const Reader::CutText& t) {
        out_ += '"';
        escape(out_, bytes(t.pos, t.stored));
        out_ += '"';
        if (t.cut())
            out_ += fmt::format("...({} bytes)", t.length);
    }
    size_t value(const std::vector<Value>& values, size_t i);
    void record_ref(uint64_t ref) {
        // Records are keyed by offset, so the trace's base is taken off first: with base 4096,
        // reference 4136 looks up offset 40. The comparison before it keeps a lower reference from
        // wrapping. Only records already read can be found.
        auto found = ref >= in_.trace_base ? records_.find(ref - in_.trace_base) : records_.end();
        if (found != records_.end())
            out_ += fmt::format("#{}", found->second);
        else
            out_ += fmt::format("<bad record {:#x}>", ref);
    }
    void line(const Record& r, size_t index);

    const TraceInput& in_;
    std::string& out_;
    AddDataView add_;
    // Offset of each record read so far, to its number.
    std::unordered_map<size_t, size_t> records_;
    int depth_ = 0;
    std::optional<uint64_t> first_time_ns_;
};

// Prints the value at index i and returns the index just after it. Values lie flat, an array's
// entry being followed by its keys and values in turn: [1 => "a", 2 => "b"] takes five entries, so
// a call with i = 0 returns 5. An index past the end prints nothing and comes back unchanged.
size_t Printer::value(const std::vector<Value>& values, size_t i) {
    if (i >= values.size())
        return i;
    const Value& v = values[i++];
    switch (v.type) {
    case ValueType::UNDEF:
        out_ += "undef";
        break;
    case ValueType::NUL:
        out_ += "null";
        break;
    case ValueType::FALSE:
        out_ += "false";
        break;
    case ValueType::TRUE:
        out_ += "true";
        break;
    case ValueType::LONG:
        out_ += fmt::format("{}", v.long_value);
        break;
    case ValueType::DOUBLE:
        out_ += fmt::format("{}", v.double_value);
        break;
    case ValueType::STRING:
        cut_text(v.text);
        break;
    case ValueType::OBJECT:
        out_ += "object(";
        class_name(v.ref.value);
        out_ += fmt::format(")#{}", v.handle);
        break;
    case ValueType::RESOURCE:
        out_ += "resource(";
        plain_text(v.ref.value);
        out_ += fmt::format(")@{:#x}", v.address);
        break;
    case ValueType::ARRAY:
        // A negative count stands for an array whose elements were not stored: -500 prints as
        // array(500). Widening to 64 bits first lets the lowest int32_t be negated without
        // overflow.
        if (v.count < 0) {
            out_ += fmt::format("array({})", -static_cast<int64_t>(v.count));
            break;
        }
        out_ += '[';
        for (int32_t k = 0; k < v.count && i < values.size(); ++k) {
            if (k != 0)
                out_ += ", ";
            // A key and its value are two calls, each starting at the index that the one before
            // returned; nested arrays advance it by their whole content.
            i = value(values, i);
            out_ += " => ";
            i = value(values, i);
        }
        out_ += ']';
        break;
    case ValueType::REFERENCE:
        out_ += "reference";
        break;
    default:
        out_ += fmt::format("<type {}>", v.type);
        break;
    }
    return i;
}

void Printer::line(const Record& r, size_t index) {
    auto type = static_cast<CheckpointType>(r.type);
    bool opens = type == CheckpointType::FUNCTION_CALL || type == CheckpointType::METHOD_CALL ||
                 type == CheckpointType::INCLUDE_CALL;
    bool closes = type == CheckpointType::FUNCTION_RETURN || type == CheckpointType::FUNCTION_EXCEPTION ||
                  type == CheckpointType::INCLUDE_RETURN || type == CheckpointType::INCLUDE_EXCEPTION;
    // The depth drops before a closing record is printed and rises after an opening one, so a call
    // and its return share an indentation with the calls between them one step deeper. At 0 it
    // stays, for a return without an earlier call.
    if (closes && depth_ > 0)
        --depth_;
    out_ += fmt::format("#{:<5} ", index);
    if (r.has_time) {
        uint64_t ns = r.seconds * 1000000000ull + r.nanoseconds;
        if (!first_time_ns_)
            first_time_ns_ = ns;
        // Times are relative to the first record that has one: 10.5 s after a first time of 10 s
        // prints +0.500000s. A time before the first prints as zero, since the unsigned difference
        // would wrap.
        out_ += fmt::format("+{:.6f}s ", static_cast<double>(ns - std::min(ns, *first_time_ns_)) / 1e9);
    }
    if (r.has_memory)
        out_ += fmt::format("mem={} ", r.memory);
    // Two spaces a level, so depth 40 still gets the 64 spaces of depth 32.
    out_.append(static_cast<size_t>(2 * std::min(depth_, MAX_INDENT)), ' ');
    out_ += checkpoint_type_name(r.type);
    switch (type) {
    case CheckpointType::STARTUP: {
        static constexpr std::string_view names[] = {"uri", "url", "host", "method"};
        for (size_t k = 0; k < r.texts.size(); ++k) {
            // The reader stores exactly four texts for this type, which keeps k within names.
            out_ += fmt::format(" {}=", names[k]);
            text_ref(r.texts[k].value);
        }
        break;
    }
    case CheckpointType::FUNCTION_CALL:
    case CheckpointType::METHOD_CALL: {
        out_ += ' ';
        function_name(r.function.value);
        size_t i = 0;
        // The object of a method call is stored ahead of the arguments and is not part of argc, so
        // the arguments start at the index left here.
        if (r.has_this) {
            out_ += " this=";
            i = value(r.values, i);
        }
        out_ += '(';
        for (uint32_t k = 0; k < r.argc; ++k) {
            if (k != 0)
                out_ += ", ";
            i = value(r.values, i);
        }
        out_ += ')';
        break;
    }
    case CheckpointType::FUNCTION_RETURN:
    case CheckpointType::FUNCTION_EXCEPTION:
    case CheckpointType::INCLUDE_EXCEPTION:
        out_ += " of ";
        record_ref(r.call.value);
        out_ += ": ";
        value(r.values, 0);
        break;
    case CheckpointType::INCLUDE_CALL:
        out_ += ' ';
        text_ref(r.texts[0].value);
        break;
    case CheckpointType::INCLUDE_RETURN:
    case CheckpointType::SAPI_WRITE_END:
        out_ += " of ";
        record_ref(r.call.value);
        break;
    case CheckpointType::SAPI_WRITE_START:
        out_ += ' ';
        cut_text(r.text);
        break;
    case CheckpointType::SAPI_HEADER:
        out_ += fmt::format(" op={}", r.operation);
        if (r.has_text) {
            out_ += ' ';
            cut_text(r.text);
        }
        break;
    case CheckpointType::SAPI_SEND_HEADERS:
    case CheckpointType::SCRIPT_ERROR:
        out_ += fmt::format(" {}={} \"", type == CheckpointType::SCRIPT_ERROR ? "type" : "code", r.number);
        escape(out_, bytes(r.counted.pos, r.counted.length));
        out_ += '"';
        break;
    case CheckpointType::USER_EVENT:
        out_ += fmt::format(" #{} ", r.number);
        text_ref(r.texts[0].value);
        break;
    default:
        break;
    }
    if (r.has_location) {
        out_ += " at ";
        plain_text(r.file.value);
        out_ += fmt::format(":{}", r.line);
    }
    out_ += '\n';
    if (opens)
        ++depth_;
}

PrintResult Printer::run() {
    PrintResult result;
    MemBuf::View view(in_.trace, in_.trace_size);
    // One record serves the whole loop; read_record() resets it and reuses the memory of its
    // vectors.
    Record r;
    for (;;) {
        // Taken before the read, because a failed read may already have moved the view past the
        // header.
        size_t at = view.position();
        Reader::Result read = Reader::read_record(view, r);
        if (read == Reader::Result::END)
            break;
        if (read != Reader::Result::OK) {
            out_ += fmt::format("{} record at offset {}; the listing stops here\n",
                                read == Reader::Result::INVALID ? "Invalid" : "Malformed", at);
            result.complete = false;
            break;
        }
        // Entered under the header's offset, the position that references from later records
        // resolve to.
        records_.emplace(r.pos, result.records);
        line(r, result.records++);
    }
    out_ += fmt::format("{} records, {} bytes{}\n", result.records, in_.trace_size,
                        (in_.flags & TRACE_FLAG_OVERFLOW) != 0 ? "; the trace buffer overflowed" : "");
    return result;
}

}  // namespace

PrintResult print_trace(const TraceInput& input, std::string& out) { return Printer(input, out).run(); }

}  // namespace CT
