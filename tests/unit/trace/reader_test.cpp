/*
 * Checks the trace reader and printer from three sources of input: the complete SampleTrace, byte
 * sequences built by hand, and records the writer has cut down to its own bounds. Record-level
 * tests step a MemBuf::View through read_record, which moves the view on by one record per OK, so
 * the order of reads decides which record is inspected. Printer tests take a TraceInput from the
 * fixture and alter single fields, such as the size or a base address, before printing. The
 * expected output depends on the fixture's fixed clock and on the order in which it writes its
 * records.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_print.h"
#include "codetrace/lib/code_trace_reader.h"
#include "trace_fixture.h"

namespace {

using CT::CheckpointType;
using namespace CT::Checkpoint;
using CT::Reader::Record;
using CT::Reader::Result;
using trace_test::SampleTrace;

TEST(TraceReader, PrintsEveryRecordWithReferencesResolved) {
    SampleTrace t;
    std::string out;
    CT::PrintResult r = CT::print_trace(t.input(t.buffer.used()), out);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.records, 15u);
    // The fixed clock makes each printed offset zero, and records written without a time part show
    // none. References held as buffer addresses come out as record numbers: the return holding
    // greet's call address prints as "of #2".
    EXPECT_EQ(out,
              "#0     +0.000000s STARTUP uri=\"/index.php?a=1\" url=\"/index.php\" host=\"localhost\" method=\"GET\"\n"
              "#1     +0.000000s INCLUDE_CALL \"/app/index.php\" at /app/index.php:0\n"
              "#2     +0.000000s   FUNCTION_CALL greet(\"World\", [0 => 1, 1 => 2]) at /app/index.php:9\n"
              "#3     +0.000000s   FUNCTION_RETURN of #2: \"" + std::string(48, 'h') + "\"...(60 bytes)\n"
              "#4     +0.000000s   METHOD_CALL Shop\\\\Cart::total this=object(Shop\\\\Cart)#3()\n"
              "#5     +0.000000s   FUNCTION_EXCEPTION of #4: undef\n"
              "#6     +0.000000s   SAPI_WRITE_START \"Hello\\n\"\n"
              "#7     +0.000000s   SAPI_WRITE_END of #6\n"
              "#8       SAPI_HEADER op=0 \"X-A: b\"\n"
              "#9       SAPI_SEND_HEADERS code=404 \"HTTP/1.1 404 Not Found\"\n"
              "#10      SCRIPT_ERROR type=2 \"Undefined \\\"x\\\"\" at /app/index.php:11\n"
              "#11      USER_EVENT #1 \"slow request\"\n"
              "#12    INCLUDE_RETURN of #1\n"
              "#13    SCRIPT_EXIT\n"
              "#14    SHUTDOWN\n"
              "15 records, " + std::to_string(t.buffer.used()) + " bytes\n");
}

TEST(TraceReader, ReadsFieldsAndTheirPositions) {
    SampleTrace t;
    MemBuf::View v(t.buffer);
    Record r;
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    EXPECT_EQ(r.type, 0u);
    EXPECT_TRUE(r.has_time);
    EXPECT_EQ(r.seconds, 5u);
    EXPECT_EQ(r.nanoseconds, 7u);
    ASSERT_EQ(r.texts.size(), 4u);
    // The header word takes 4 bytes and the time 12, so the first text starts at 16.
    EXPECT_EQ(r.texts[0].pos, 4u + 12u) << "after the header and the time";
    // Steps over INCLUDE_CALL so that the next read lands on the call to greet.
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    EXPECT_EQ(r.argc, 2u);
    ASSERT_EQ(r.values.size(), 6u) << "the string, the array and its two pairs";
    // Values lie flat, with an array followed by its keys and values: string at 0, array at 1,
    // pairs at 2 to 5. Skipping from the array therefore gives 6, the end of the list.
    EXPECT_EQ(CT::Reader::skip_value(r.values, 1), 6u);
}

TEST(TraceReader, EveryCutShortTraceEndsAtARecordBoundaryOrIsMalformed) {
    SampleTrace t;
    std::vector<uint8_t> full = t.bytes();
    std::vector<size_t> boundaries;
    MemBuf::View v(full.data(), full.size());
    Record r;
    // The position after each successful read is the end of that record, which is where a cut
    // still leaves a complete trace.
    while (CT::Reader::read_record(v, r) == Result::OK)
        boundaries.push_back(v.position());
    for (size_t n = 1; n < full.size(); ++n) {
        // A copy of exactly n bytes, so that reading past it is caught by the sanitizers too.
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        std::string out;
        CT::TraceInput in = t.input(n);
        // Only the data pointer is swapped. The trace base stays the original buffer's address,
        // because the record references inside the copied bytes were made from it.
        in.trace = cut.data();
        bool at_boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
        EXPECT_EQ(CT::print_trace(in, out).complete, at_boundary) << n;
    }
}

TEST(TraceReader, RejectsInconsistentRecords) {
    using trace_test::Bytes;
    struct Case {
        const char* what;
        Bytes bytes;
        Result expected;
    };
    // A header's length counts the bytes after its 4-byte word. USER_EVENT with length 8 fails
    // because its u64 and u32 need 12. In the array cases 8 bytes of reference come first, then 5
    // for the array's tag and count. The huge counts come with no data behind them and must be
    // refused.
    std::vector<Case> cases = {
        {"type above 17", Bytes().u32(18), Result::INVALID},
        {"length beyond the data", Bytes().header(CheckpointType::SHUTDOWN, 0, 4), Result::MALFORMED},
        {"length shorter than the fields", Bytes().header(CheckpointType::USER_EVENT, 0, 8).u64(1).u32(1),
         Result::MALFORMED},
        {"length longer than the fields", Bytes().header(CheckpointType::SHUTDOWN, 0, 1).u8(0), Result::MALFORMED},
        {"time part cut short", Bytes().header(CheckpointType::SHUTDOWN, CT::Header::TIME, 8).u64(1),
         Result::MALFORMED},
        {"key neither string nor long",
         Bytes().header(CheckpointType::FUNCTION_RETURN, 0, 8 + 5 + 2).u64(0).u8(7).i32(1).u8(1).u8(1),
         Result::MALFORMED},
        {"stored beyond the full length",
         Bytes().header(CheckpointType::SAPI_WRITE_START, 0, 9).i32(-1).i32(1).u8('a'), Result::MALFORMED},
        {"negative stored length", Bytes().header(CheckpointType::SAPI_WRITE_START, 0, 8).i32(-5).i32(-1),
         Result::MALFORMED},
        {"counted text without its NUL",
         Bytes().header(CheckpointType::SCRIPT_ERROR, 0, 4 + 8 + 2).u32(1).u64(2).text("ab"), Result::MALFORMED},
        {"huge counted length", Bytes().header(CheckpointType::SCRIPT_ERROR, 0, 12).u32(1).u64(~0ull),
         Result::MALFORMED},
        {"huge argument count", Bytes().header(CheckpointType::FUNCTION_CALL, 0, 12).u64(0).u32(0xffffffff),
         Result::MALFORMED},
        {"huge array count", Bytes().header(CheckpointType::FUNCTION_RETURN, 0, 13).u64(0).u8(7).i32(0x7fffffff),
         Result::MALFORMED},
        {"truncated header", Bytes().u8(1).u8(0), Result::MALFORMED},
        {"record of type CRASH", Bytes().header(CheckpointType::CRASH, 0, 0), Result::OK},
    };
    for (const Case& c : cases) {
        MemBuf::View v(c.bytes.v.data(), c.bytes.v.size());
        Record r;
        EXPECT_EQ(CT::Reader::read_record(v, r), c.expected) << c.what;
    }
}

TEST(TraceReader, BoundsArrayNesting) {
    auto nested = [](int depth) {
        trace_test::Bytes b;
        // Eight bytes of call reference, then per level 5 for array tag and count and 9 for a long
        // key, then one for the innermost value. Depth 2 gives 8 + 28 + 1 = 37.
        uint32_t length = 8 + static_cast<uint32_t>(depth) * (5 + 9) + 1;
        b.header(CheckpointType::FUNCTION_RETURN, 0, length).u64(0);
        for (int i = 0; i < depth; ++i)
            b.u8(7).i32(1).u8(4).i64(0);
        // The lambda's deduced return type drops the reference u8 returns, so the caller gets a
        // copy and not a reference to the dead local.
        return b.u8(1);
    };
    // The length matches the bytes at both depths; even 100000 levels make 1400009, which fits the
    // 24 bits above the type byte. Nesting alone sets the second case apart.
    for (auto [depth, expected] : {std::pair{CT::Reader::MAX_VALUE_DEPTH / 2, Result::OK},
                                   std::pair{100000, Result::MALFORMED}}) {
        trace_test::Bytes b = nested(depth);
        MemBuf::View v(b.v.data(), b.v.size());
        Record r;
        EXPECT_EQ(CT::Reader::read_record(v, r), expected) << depth;
    }
}

// What the writer's bounds let through, the reader reads: arrays nested deeper than the reader's
// bound, whatever the depth setting, and a text too long for its record's length field.
TEST(TraceReader, ReadsWhatTheWritersBoundsLetThrough) {
    MemBuf::Buffer buffer;
    // 18 MiB has to hold both records, the second with a message of Header::MAX_LENGTH bytes.
    ASSERT_TRUE(buffer.resize(18 << 20));
    CT::RecordOptions o = trace_test::fixed_options();
    // Both settings are raised far up so that the writer's fixed MAX_ARRAY_DEPTH does the cutting,
    // not the options.
    o.max_array_depth = 100000;
    o.max_array_elements = 100000;
    {
        Base cp(buffer, CheckpointType::FUNCTION_RETURN);
        cp.put_ref(nullptr);
        ArrayHelper helper;
        // Each level writes one pair with key 0, whose value is the next array or, at the end, 1:
        // nest(1) gives [0 => [0 => 1]]. Recursion stops early once the writer reports no elements
        // or admits none. It is a std::function because the lambda calls itself by name.
        std::function<void(int)> nest = [&](int left) {
            ArrayWriter array(cp, helper, 1, true, o);
            if (array.elements() && array.admit()) {
                put_long(cp, 0);
                if (left > 0)
                    nest(left - 1);
                else
                    put_long(cp, 1);
            }
        };
        nest(CT::MAX_ARRAY_DEPTH * 2);
        ASSERT_TRUE(cp.finish());
    }
    // The message alone is as long as the length field allows, so the 4-byte code and 8-byte count
    // in front of it push the record over and force a cut.
    const std::string message(CT::Header::MAX_LENGTH, 'm');
    {
        Base cp(buffer, CheckpointType::SCRIPT_ERROR);
        cp.put_u32(1);
        cp.put_counted(message.data(), message.size());
        ASSERT_TRUE(cp.finish());
    }
    MemBuf::View v(buffer);
    Record r;
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    ASSERT_FALSE(r.values.empty());
    EXPECT_EQ(r.values.back().type, CT::ValueType::STRING) << "the marker where the nesting was cut";
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    // The position counts from the start of the view, not of the record, so it is added to the
    // buffer's base even for this second record.
    const std::string_view text(reinterpret_cast<const char*>(buffer.base()) + r.counted.pos, r.counted.length);
    EXPECT_TRUE(text.ends_with(CT::CUT_MARKER));
    // Data that stops exactly after a record gives END, not MALFORMED, so both cut records kept
    // lengths that agree with their contents.
    EXPECT_EQ(CT::Reader::read_record(v, r), Result::END);
}

TEST(TraceReader, BadReferencesPrintAsSuch) {
    SampleTrace t;
    CT::TraceInput in = t.input(t.buffer.used());
    in.add_data_size = 5;  // cuts every text and record short but the first text's start
    std::string out;
    // An unresolvable reference spoils only its own printed text; the trace still counts as
    // complete.
    EXPECT_TRUE(CT::print_trace(in, out).complete);
    EXPECT_NE(out.find("<bad function 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("<bad text 0x"), std::string::npos);
    // Moving the base by one byte makes the stored record addresses miss the record starts.
    in.trace_base += 1;
    // Emptied so that the last search sees only the second print.
    out.clear();
    CT::print_trace(in, out);
    EXPECT_NE(out.find("of <bad record 0x"), std::string::npos);
}

TEST(TraceReader, SaysWhenTheBufferOverflowed) {
    SampleTrace t;
    CT::TraceInput in = t.input(t.buffer.used());
    // The sample fits its buffer, so the flag is set by hand; input() leaves it at zero.
    in.flags = CT::TRACE_FLAG_OVERFLOW;
    std::string out;
    CT::print_trace(in, out);
    EXPECT_NE(out.find("; the trace buffer overflowed\n"), std::string::npos);
}

}  // namespace
