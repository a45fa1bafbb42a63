/*
 * Checks the exact bytes trace records are stored as, by writing them into a memory buffer and
 * comparing them with expectations built field by field. A record opens when a Base is
 * constructed, takes its optional parts and payload in call order, and counts once finish()
 * succeeds; the string, object and array helpers append to that same open record. Array tests go
 * through write_array, which nests ArrayWriters over one shared ArrayHelper, and array_bytes,
 * which returns the payload alone. Later tests cover what the buffer holds after a record is
 * abandoned, too large or cut short.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_checkpoint.h"
#include "trace_fixture.h"

namespace {

using CT::CheckpointType;
using namespace CT::Checkpoint;
using trace_test::Bytes;
using trace_test::written;
namespace H = CT::Header;

struct TraceBuffer : MemBuf::Buffer {
    explicit TraceBuffer(size_t size = 4096) { resize(size); }
};

TEST(Checkpoint, OptionalPartsInOrderTimeMemoryLocation) {
    TraceBuffer b;
    CT::RecordOptions o = trace_test::fixed_options();
    static const char file[] = "/app/index.php";
    {
        Base cp(b, CheckpointType::INCLUDE_CALL);
        // The file and line must be set before store(), which writes the location part from them.
        cp.set_location(file, 12);
        ASSERT_TRUE(cp.store(PART_TIME | PART_MEMORY | PART_LOCATION, o));
        ASSERT_TRUE(cp.put_ref(file));
        ASSERT_TRUE(cp.finish());
    }
    Bytes expected;
    // The length counts the payload without the four-byte header: time is 8 + 4 = 12, memory 8,
    // location 8 + 4 = 12 and the trailing reference 8, so 40 in all.
    expected.header(CheckpointType::INCLUDE_CALL, H::TIME | H::MEMORY | H::LOCATION, 12 + 8 + 12 + 8)
        .u64(5).u32(7).u64(0x1122).ptr(file).u32(12).ptr(file);
    EXPECT_EQ(written(b), expected.v);
}

TEST(Checkpoint, PartsWhoseSettingIsOffLeaveNoBytesAndNoBit) {
    struct Case {
        bool time, memory, lines;
        Bytes expected;
    };
    static const char file[] = "f.php";
    // A part is written when it is both asked for in store() and enabled in the options. With time
    // off, memory and location leave 8 + 12 = 20 bytes; with memory off, 12 + 12 = 24; with lines
    // off, 12 + 8 = 20. The header bits have to agree with this, since a reader has nothing else
    // to tell it which parts follow.
    std::vector<Case> cases = {
        {false, true, true, Bytes().header(CheckpointType::SCRIPT_EXIT, H::MEMORY | H::LOCATION, 20).u64(0x1122).ptr(file).u32(3)},
        {true, false, true, Bytes().header(CheckpointType::SCRIPT_EXIT, H::TIME | H::LOCATION, 24).u64(5).u32(7).ptr(file).u32(3)},
        {true, true, false, Bytes().header(CheckpointType::SCRIPT_EXIT, H::TIME | H::MEMORY, 20).u64(5).u32(7).u64(0x1122)},
        {false, false, false, Bytes().header(CheckpointType::SCRIPT_EXIT, 0, 0)},
    };
    for (const Case& c : cases) {
        TraceBuffer b;
        CT::RecordOptions o = trace_test::fixed_options();
        o.trace_time = c.time;
        o.trace_memory_usage = c.memory;
        o.trace_source_lines = c.lines;
        Base cp(b, CheckpointType::SCRIPT_EXIT);
        cp.set_location(file, 3);
        cp.store(PART_TIME | PART_MEMORY | PART_LOCATION, o);
        cp.finish();
        EXPECT_EQ(written(b), c.expected.v) << c.time << c.memory << c.lines;
    }
}

TEST(Checkpoint, NoLocationWithoutFile) {
    TraceBuffer b;
    Base cp(b, CheckpointType::FUNCTION_CALL);
    // Location is requested and enabled here, but set_location() was not called, so both the bytes
    // and the header bit are left out.
    cp.store(PART_LOCATION, trace_test::fixed_options());
    cp.finish();
    EXPECT_EQ(written(b), Bytes().header(CheckpointType::FUNCTION_CALL, 0, 0).v);
}

TEST(Checkpoint, CutStrings) {
    struct Case {
        size_t length;
        Bytes expected;
    };
    std::string text(60, 'x');
    // A string that fits is its length and its text. A longer one starts with its full length
    // negated, then the length kept, then the kept text: 49 characters under the limit of 48 give
    // -49, 48 and 48 characters. The limit itself, 48, is still whole.
    std::vector<Case> cases = {
        {0, Bytes().i32(0)},
        {48, Bytes().i32(48).text(text.substr(0, 48))},
        {49, Bytes().i32(-49).i32(48).text(text.substr(0, 48))},
    };
    for (const Case& c : cases) {
        TraceBuffer b;
        size_t stored = 0;
        {
            Base cp(b, CheckpointType::SAPI_WRITE_START);
            ASSERT_TRUE(cp.put_str_cut(text.data(), c.length, trace_test::fixed_options(), &stored));
            ASSERT_TRUE(cp.finish());
        }
        std::vector<uint8_t> got = written(b);
        // Skips the four header bytes so that the string encoding alone is compared.
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), c.expected.v) << c.length;
        EXPECT_EQ(stored, std::min<size_t>(c.length, 48));
    }
}

TEST(Checkpoint, CountedTextsAndOperationOnlyHeaders) {
    TraceBuffer b;
    {
        Base cp(b, CheckpointType::SCRIPT_ERROR);
        cp.put_u32(2);
        cp.put_counted("oops", 4);
        cp.finish();
    }
    {
        Base cp(b, CheckpointType::SCRIPT_ERROR);
        cp.put_u32(8);
        // A null text is stored as length 0 whatever length is passed, and has no closing zero
        // byte, so the payload is 4 + 8 = 12 bytes. The text "oops" above takes 8 for its length,
        // 4 for its characters and 1 for the zero.
        cp.put_counted(nullptr, 3);
        cp.finish();
    }
    {
        Base cp(b, CheckpointType::SAPI_HEADER);
        cp.put_u8(3);
        cp.finish();
    }
    Bytes expected;
    expected.header(CheckpointType::SCRIPT_ERROR, 0, 4 + 8 + 5).u32(2).u64(4).text("oops").u8(0);
    expected.header(CheckpointType::SCRIPT_ERROR, 0, 12).u32(8).u64(0);
    // Records are packed without padding: this one has a payload of a single byte, and the first,
    // at 4 + 17 = 21 bytes, makes the second start at an odd offset.
    expected.header(CheckpointType::SAPI_HEADER, 0, 1).u8(3);
    EXPECT_EQ(written(b), expected.v);
}

TEST(Checkpoint, MethodCallTypeBitsAndScalarValues) {
    TraceBuffer b;
    CT::RecordOptions o = trace_test::fixed_options();
    // Their addresses serve as identities in the record; the values are not used.
    static int fn, ce, res;
    static const char type_name[] = "stream";
    {
        Base cp(b, CheckpointType::FUNCTION_CALL);
        cp.put_ref(&fn);
        // The type can still change after payload has been written. It replaces the type in the
        // header and leaves the reference already stored in place.
        cp.set_type(CheckpointType::METHOD_CALL);
        put_object(cp, &ce, 9);
        cp.put_u32(5);
        put_long(cp, -1);
        put_double(cp, 0.5);
        put_value_type(cp, CT::ValueType::NUL);
        put_resource(cp, type_name, &res);
        put_string(cp, "ab", 2, o);
        ASSERT_TRUE(cp.finish());
    }
    Bytes expected;
    // Payload by field: function reference 8, object 1 + 8 + 4, count 4, long and double 9 each,
    // null 1, resource 1 + 8 + 8, string 1 + 4 + 2. Each value begins with a one-byte type tag,
    // while put_ref and put_u32 write none. The double is compared through its IEEE 754 bits.
    expected.header(CheckpointType::METHOD_CALL, 0, 8 + 13 + 4 + 9 + 9 + 1 + 17 + 7)
        .ptr(&fn).u8(8).ptr(&ce).u32(9).u32(5)
        .u8(4).i64(-1).u8(5).u64(0x3fe0000000000000).u8(1)
        .u8(9).ptr(type_name).ptr(&res).u8(6).i32(2).text("ab");
    EXPECT_EQ(written(b), expected.v);
}

// Writes a nested array of longs the way the engine's walker does: -1 stands for "an inner
// array" whose elements follow in `inner`.
void write_array(Base& cp, ArrayHelper& h, const std::vector<std::vector<long>>& levels, size_t level,
                 const CT::RecordOptions& o, bool write_elements = true) {
    const std::vector<long>& elements = levels[level];
    ArrayWriter a(cp, h, static_cast<uint32_t>(elements.size()), write_elements, o);
    // elements() is false when the array is to be written as a bare count or replaced by a marker;
    // the walk must then add nothing, or the bytes would not match what the writer has already put
    // down.
    for (size_t i = 0; a.elements() && i < elements.size(); ++i) {
        // A refusal means the element budget is spent. The loop stops at once, and the marker pair
        // seen in the expectations comes from the writer, not from this function.
        if (!a.admit())
            break;
        put_long(cp, static_cast<int64_t>(i));
        // Every -1 in one level leads to the same next level, so a level holding two of them would
        // write that inner array twice. The key is already out at this point, and the inner array
        // becomes its value.
        if (elements[i] == -1)
            write_array(cp, h, levels, level + 1, o);
        else
            put_long(cp, elements[i]);
    }
}

Bytes array_bytes(const std::vector<std::vector<long>>& levels, CT::RecordOptions o, bool write_elements = true) {
    TraceBuffer b;
    {
        Base cp(b, CheckpointType::FUNCTION_RETURN);
        // One helper goes through all nested writers of a record, which is how depth and element
        // budget carry over from an outer array to an inner one. A fresh one per call keeps cases
        // independent.
        ArrayHelper h;
        write_array(cp, h, levels, 0, o, write_elements);
        cp.finish();
    }
    std::vector<uint8_t> got = written(b);
    return Bytes{std::vector<uint8_t>(got.begin() + 4, got.end())};
}

Bytes& pair(Bytes& b, int64_t key, int64_t value) { return b.u8(4).i64(key).u8(4).i64(value); }
// The marker takes the place of a normal pair: a string key, and as its value the number of
// elements left out.
Bytes& cut_pair(Bytes& b, int64_t left) { return b.u8(6).i32(7).text("**CUT**").u8(4).i64(left); }

TEST(Checkpoint, ArraysDeeperThanTheLimitBecomeCut) {
    // [[[1]]] with depth 2.
    Bytes expected;
    // The two outer arrays are written with count 1 and key 0. The third would exceed the depth of
    // 2, so the marker string stands where its tag and count would be.
    expected.u8(7).i32(1).u8(4).i64(0).u8(7).i32(1).u8(4).i64(0).u8(6).i32(7).text("**CUT**");
    EXPECT_EQ(array_bytes({{-1}, {-1}, {1}}, trace_test::fixed_options()), expected);
}

TEST(Checkpoint, DepthBeyondWhatAReaderAcceptsIsCutAtTheReadersBound) {
    CT::RecordOptions o = trace_test::fixed_options();
    // The option asks for more depth than readers take. The element budget is raised with it
    // because each level spends one element, and a small budget would cut the array before the
    // depth bound does.
    o.max_array_depth = 1000;
    o.max_array_elements = 1000;
    // Ten levels more than the bound keep the nesting going past it. The walk must be cut before
    // the last level, whose -1 has no inner array to lead to.
    std::vector<std::vector<long>> levels(CT::MAX_ARRAY_DEPTH + 10, std::vector<long>{-1});
    const Bytes got = array_bytes(levels, o);
    Bytes expected;
    for (int32_t depth = 0; depth < CT::MAX_ARRAY_DEPTH; ++depth)
        expected.u8(7).i32(1).u8(4).i64(0);
    expected.u8(6).i32(7).text("**CUT**");
    EXPECT_EQ(got, expected);
}

TEST(Checkpoint, ElementBudgetIsSharedByNestedArrays) {
    // [1, 2, 3, 4, 5, [1 .. 10]] with 10 elements: the inner array keeps three and the marker.
    Bytes expected;
    expected.u8(7).i32(6);
    for (int i = 0; i < 5; ++i)
        pair(expected, i, i + 1);
    // The outer array uses six of the ten elements, its sixth being the inner array itself. Four
    // remain, and the marker needs one of them, so three pairs are kept and 10 - 3 = 7 are
    // reported as left out.
    expected.u8(4).i64(5).u8(7).i32(4);
    for (int i = 0; i < 3; ++i)
        pair(expected, i, i + 1);
    cut_pair(expected, 7);
    EXPECT_EQ(array_bytes({{1, 2, 3, 4, 5, -1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, trace_test::fixed_options()),
              expected);
}

TEST(Checkpoint, TenElementsAreWholeElevenAreCut) {
    std::vector<long> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes whole;
    whole.u8(7).i32(10);
    for (int i = 0; i < 10; ++i)
        pair(whole, i, i + 1);
    EXPECT_EQ(array_bytes({ten}, trace_test::fixed_options()), whole);

    std::vector<long> eleven = ten;
    eleven.push_back(11);
    Bytes cut;
    // The marker counts against the limit. Eleven elements become nine pairs and one marker, a
    // stated count of 10, with 11 - 9 = 2 left out; the stated count is the number of pairs that
    // really follow.
    cut.u8(7).i32(10);
    for (int i = 0; i < 9; ++i)
        pair(cut, i, i + 1);
    cut_pair(cut, 2);
    EXPECT_EQ(array_bytes({eleven}, trace_test::fixed_options()), cut);
}

TEST(Checkpoint, MarkersStayWholeUnderAShortStringLimit) {
    CT::RecordOptions o = trace_test::fixed_options();
    // Shorter than the seven-character marker, which would itself be cut if it went through the
    // ordinary string limit.
    o.max_string_length = 4;
    o.max_array_depth = 1;
    o.max_array_elements = 2;
    EXPECT_EQ(array_bytes({{-1}, {1}}, o), Bytes().u8(7).i32(1).u8(4).i64(0).u8(6).i32(7).text("**CUT**"));
    Bytes cut;
    cut.u8(7).i32(2);
    pair(cut, 0, 1);
    cut_pair(cut, 2);
    EXPECT_EQ(array_bytes({{1, 2, 3}}, o), cut);
}

TEST(Checkpoint, ArraysWithoutElements) {
    CT::RecordOptions off = trace_test::fixed_options();
    off.trace_arrays = false;
    // A negative count means the elements exist but do not follow, so a reader must not expect
    // pairs after it. An empty array stays a plain 0.
    EXPECT_EQ(array_bytes({{1, 2, 3}}, off), Bytes().u8(7).i32(-3));
    EXPECT_EQ(array_bytes({{}}, off), Bytes().u8(7).i32(0));
    EXPECT_EQ(array_bytes({{1, 2}}, trace_test::fixed_options(), false), Bytes().u8(7).i32(-2))
        << "an array being walked further up";
}

TEST(Checkpoint, RecordThatDoesNotFitLeavesNothing) {
    TraceBuffer b(64);
    {
        Base cp(b, CheckpointType::SHUTDOWN);
        cp.finish();
    }
    std::string big(100, 'y');
    uint64_t address = 0;
    {
        Base cp(b, CheckpointType::SAPI_WRITE_START);
        EXPECT_TRUE(cp.valid());
        // The 80 characters kept, with two lengths and the header, need 4 + 8 + 80 = 92 bytes,
        // more than the 60 still free after the first record.
        EXPECT_FALSE(cp.put_str_cut(big.data(), big.size(), CT::RecordOptions{.max_string_length = 80}));
        EXPECT_FALSE(cp.finish());
        address = cp.address();
    }
    // A failed record has no address, so nothing can refer to it, and the buffer goes back to the
    // four bytes of the record before.
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(b.used(), 4u);
    EXPECT_TRUE(b.overflow());
    // A bare header would fit in the free space. The overflow flag refuses it anyway, so the trace
    // ends at the gap instead of going on after it.
    Base after(b, CheckpointType::SHUTDOWN);
    EXPECT_FALSE(after.valid()) << "nothing is written after an overflow";
}

TEST(Checkpoint, RecordNotFinishedLeavesNothing) {
    TraceBuffer b;
    {
        Base cp(b, CheckpointType::USER_EVENT);
        cp.put_u32(1);
    }
    // Going out of scope without finish() takes the record back. This is not an overflow, so later
    // records are still accepted.
    EXPECT_EQ(b.used(), 0u);
    EXPECT_FALSE(b.overflow());
    {
        Base cp(b, CheckpointType::SHUTDOWN);
        ASSERT_TRUE(cp.finish());
    }
    EXPECT_EQ(written(b), Bytes().header(CheckpointType::SHUTDOWN, 0, 0).v) << "the next record starts where it would have";
}

TEST(Checkpoint, HeaderThatDoesNotFitMakesAnInvalidCheckpoint) {
    // One byte less than a record header needs. Every later call on the checkpoint must fail
    // without touching the buffer.
    TraceBuffer b(3);
    Base cp(b, CheckpointType::SHUTDOWN);
    EXPECT_FALSE(cp.valid());
    EXPECT_FALSE(cp.store(PART_TIME, trace_test::fixed_options()));
    EXPECT_FALSE(cp.finish());
    EXPECT_EQ(b.used(), 0u);
}

TEST(Checkpoint, TextTooLongForItsRecordsLengthFieldIsCutAndMarked) {
    // Large enough for a record of the greatest length, so the length field sets the limit here
    // and not the buffer.
    TraceBuffer b(18 << 20);
    std::string huge(CT::Header::MAX_LENGTH + 100, 'e');
    {
        Base cp(b, CheckpointType::SCRIPT_ERROR);
        cp.put_u32(1);
        EXPECT_TRUE(cp.put_counted(huge.data(), huge.size()));
        EXPECT_TRUE(cp.finish());
    }
    const std::vector<uint8_t> got = written(b);
    ASSERT_EQ(got.size(), 4u + CT::Header::MAX_LENGTH) << "the record takes all its length field states";
    EXPECT_EQ(MemBuf::le::load<uint32_t>(got.data()) >> CT::Header::LENGTH_SHIFT, CT::Header::MAX_LENGTH);
    // The text length sits after the header (4) and the u32 (4). The payload limit less that u32,
    // the length itself (8) and the closing zero (1) is what remains for text, marker included.
    const size_t text_length = MemBuf::le::load<uint64_t>(got.data() + 8);
    EXPECT_EQ(text_length, CT::Header::MAX_LENGTH - 4 - 8 - 1);
    const std::string tail(got.end() - 1 - CT::CUT_MARKER.size(), got.end() - 1);
    EXPECT_EQ(tail, CT::CUT_MARKER);
    EXPECT_EQ(got.back(), 0);
    EXPECT_EQ(got[8 + 8], 'e');
    EXPECT_FALSE(b.overflow()) << "later records still fit";
}

TEST(Checkpoint, ATraceIsCutOnlyBetweenWholeRecords) {
    TraceBuffer b;
    std::vector<size_t> ends;
    for (int i = 0; i < 3; ++i) {
        Base cp(b, CheckpointType::USER_EVENT);
        cp.put_ref(nullptr);
        cp.put_u32(static_cast<uint32_t>(i));
        ASSERT_TRUE(cp.finish());
        ends.push_back(b.used());
    }
    // A bound inside a record falls back to the end of the one before: ends[2] - 1 keeps ends[1],
    // and ends[0] - 1 keeps nothing. A bound past the data keeps all of it.
    const struct {
        size_t bound;
        size_t kept;
    } cases[] = {{0, 0}, {ends[0] - 1, 0}, {ends[0], ends[0]}, {ends[2] - 1, ends[1]}, {ends[2], ends[2]}, {1 << 20, ends[2]}};
    for (const auto& c : cases)
        EXPECT_EQ(CT::whole_records_within(b.base(), b.used(), c.bound), c.kept) << c.bound;
    // Here the data itself stops two bytes into the third record, before its header is complete.
    EXPECT_EQ(CT::whole_records_within(b.base(), ends[1] + 2, 1 << 20), ends[1]) << "a record cut short is left out";
}

TEST(Checkpoint, TypeNames) {
    // These numbers are the type values kept in stored records, so renumbering a type would change
    // the meaning of existing traces. A number with no type gives a name, not a failure.
    EXPECT_EQ(CT::checkpoint_type_name(0), "STARTUP");
    EXPECT_EQ(CT::checkpoint_type_name(10), "SAPI_WRITE_END");
    EXPECT_EQ(CT::checkpoint_type_name(17), "USER_EVENT");
    EXPECT_EQ(CT::checkpoint_type_name(18), "INVALID");
}

}  // namespace
