#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code_trace_print.h"
#include "code_trace_reader.h"
#include "trace_fixture.h"

namespace {

using CT::CheckpointType;
using namespace CT::Checkpoint;
using CT::Reader::Record;
using CT::Reader::Result;

// A small request: the main script calls greet("World", [1, 2]), a method, writes output,
// sets a header, raises a warning and a user event.
struct SampleTrace {
    trace_test::AddData add;
    MemBuf::Buffer buffer;
    CT::RecordOptions options = trace_test::fixed_options();

    SampleTrace() {
        buffer.resize(4096);
        uint64_t file = add.add_text("/app/index.php");
        uint64_t greet = add.add_function("greet", 0, true, file, 3);
        uint64_t klass = add.add_class("Shop\\Cart");
        uint64_t method = add.add_function("total", klass, false);
        uint64_t event = add.add_text("slow request");
        options.trace_memory_usage = false;

        write(CheckpointType::STARTUP, PART_TIME, [&](Base& cp) {
            for (const char* t : {"/index.php?a=1", "/index.php", "localhost", "GET"})
                cp.put_u64(add.add_text(t));
        });
        uint64_t include = write(CheckpointType::INCLUDE_CALL, PART_TIME | PART_LOCATION,
                                 [&](Base& cp) { cp.put_u64(file); }, file, 0);
        uint64_t call = write(CheckpointType::FUNCTION_CALL, PART_TIME | PART_LOCATION, [&](Base& cp) {
            cp.put_u64(greet);
            cp.put_u32(2);
            put_string(cp, "World", 5, options);
            ArrayHelper h;
            ArrayWriter a(cp, h, 2, true, options);
            for (int i = 0; i < 2 && a.admit(); ++i) {
                put_long(cp, i);
                put_long(cp, i + 1);
            }
        }, file, 9);
        write(CheckpointType::FUNCTION_RETURN, PART_TIME, [&](Base& cp) {
            cp.put_u64(call);
            put_string(cp, std::string(60, 'h').data(), 60, options);
        });
        uint64_t mcall = write(CheckpointType::FUNCTION_CALL, PART_TIME, [&](Base& cp) {
            cp.put_u64(method);
            cp.set_type(CheckpointType::METHOD_CALL);
            cp.put_u8(CT::ValueType::OBJECT);
            cp.put_u64(klass);
            cp.put_u32(3);
            cp.put_u32(0);
        });
        write(CheckpointType::FUNCTION_EXCEPTION, PART_TIME, [&](Base& cp) {
            cp.put_u64(mcall);
            put_value_type(cp, CT::ValueType::UNDEF);
        });
        uint64_t out = write(CheckpointType::SAPI_WRITE_START, PART_TIME,
                             [&](Base& cp) { cp.put_str_cut("Hello\n", 6, options); });
        write(CheckpointType::SAPI_WRITE_END, PART_TIME, [&](Base& cp) { cp.put_u64(out); });
        write(CheckpointType::SAPI_HEADER, 0, [&](Base& cp) {
            cp.put_u8(0);
            cp.put_str_cut("X-A: b", 6, options);
        });
        write(CheckpointType::SAPI_SEND_HEADERS, 0, [&](Base& cp) {
            cp.put_u32(404);
            cp.put_counted("HTTP/1.1 404 Not Found", 22);
        });
        write(CheckpointType::SCRIPT_ERROR, PART_LOCATION, [&](Base& cp) {
            cp.put_u32(2);
            cp.put_counted("Undefined \"x\"", 13);
        }, file, 11);
        write(CheckpointType::USER_EVENT, 0, [&](Base& cp) {
            cp.put_u64(event);
            cp.put_u32(1);
        });
        write(CheckpointType::INCLUDE_RETURN, 0, [&](Base& cp) { cp.put_u64(include); });
        write(CheckpointType::SCRIPT_EXIT, 0, [](Base&) {});
        write(CheckpointType::SHUTDOWN, 0, [](Base&) {});
    }

    // Writes one record; the location's file is a reference into the additional data. Returns
    // the record's address.
    template <typename Fill>
    uint64_t write(CheckpointType type, int mask, Fill fill, uint64_t file = 0, uint32_t line = 0) {
        Base cp(buffer, type);
        cp.set_location(reinterpret_cast<const char*>(file), line);
        cp.store(mask, options);
        fill(cp);
        EXPECT_TRUE(cp.finish()) << CT::checkpoint_type_name(static_cast<uint32_t>(type));
        return cp.address();
    }

    CT::TraceInput input(size_t trace_size) const {
        return {buffer.base(), trace_size, reinterpret_cast<uintptr_t>(buffer.base()), add.data.data(),
                add.data.size(), add.base, 0};
    }
    std::vector<uint8_t> bytes() const { return trace_test::written(buffer); }
};

TEST(TraceReader, PrintsEveryRecordWithReferencesResolved) {
    SampleTrace t;
    std::string out;
    CT::PrintResult r = CT::print_trace(t.input(t.buffer.used()), out);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.records, 15u);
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
    EXPECT_EQ(r.texts[0].pos, 4u + 12u) << "after the header and the time";
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    ASSERT_EQ(CT::Reader::read_record(v, r), Result::OK);
    EXPECT_EQ(r.argc, 2u);
    ASSERT_EQ(r.values.size(), 6u) << "the string, the array and its two pairs";
    EXPECT_EQ(CT::Reader::skip_value(r.values, 1), 6u);
}

TEST(TraceReader, EveryCutShortTraceEndsAtARecordBoundaryOrIsMalformed) {
    SampleTrace t;
    std::vector<uint8_t> full = t.bytes();
    std::vector<size_t> boundaries;
    MemBuf::View v(full.data(), full.size());
    Record r;
    while (CT::Reader::read_record(v, r) == Result::OK)
        boundaries.push_back(v.position());
    for (size_t n = 1; n < full.size(); ++n) {
        // A copy of exactly n bytes, so that reading past it is caught by the sanitizers too.
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        std::string out;
        CT::TraceInput in = t.input(n);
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
        uint32_t length = 8 + static_cast<uint32_t>(depth) * (5 + 9) + 1;
        b.header(CheckpointType::FUNCTION_RETURN, 0, length).u64(0);
        for (int i = 0; i < depth; ++i)
            b.u8(7).i32(1).u8(4).i64(0);
        return b.u8(1);
    };
    for (auto [depth, expected] : {std::pair{CT::Reader::MAX_VALUE_DEPTH / 2, Result::OK},
                                   std::pair{100000, Result::MALFORMED}}) {
        trace_test::Bytes b = nested(depth);
        MemBuf::View v(b.v.data(), b.v.size());
        Record r;
        EXPECT_EQ(CT::Reader::read_record(v, r), expected) << depth;
    }
}

TEST(TraceReader, BadReferencesPrintAsSuch) {
    SampleTrace t;
    CT::TraceInput in = t.input(t.buffer.used());
    in.add_data_size = 5;  // cuts every text and record short but the first text's start
    std::string out;
    EXPECT_TRUE(CT::print_trace(in, out).complete);
    EXPECT_NE(out.find("<bad function 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("<bad text 0x"), std::string::npos);
    in.trace_base += 1;
    out.clear();
    CT::print_trace(in, out);
    EXPECT_NE(out.find("of <bad record 0x"), std::string::npos);
}

TEST(TraceReader, SaysWhenTheBufferOverflowed) {
    SampleTrace t;
    CT::TraceInput in = t.input(t.buffer.used());
    in.flags = CT::TRACE_FLAG_OVERFLOW;
    std::string out;
    CT::print_trace(in, out);
    EXPECT_NE(out.find("; the trace buffer overflowed\n"), std::string::npos);
}

}  // namespace
