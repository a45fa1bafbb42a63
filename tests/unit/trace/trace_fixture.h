#pragma once
// What the trace suites share: fixed clock and memory readings, a builder of expected bytes,
// and a builder of additional data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_checkpoint.h"
#include "codetrace/lib/code_trace_print.h"

namespace trace_test {

// Options whose clock reads 5 s 7 ns and whose memory usage is 0x1122.
CT::RecordOptions fixed_options();

// Little-endian bytes, as the expectations of the layouts spell them.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x);
    Bytes& u32(uint32_t x);
    Bytes& i32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
    Bytes& u64(uint64_t x);
    Bytes& i64(int64_t x) { return u64(static_cast<uint64_t>(x)); }
    Bytes& ptr(const void* p) { return u64(reinterpret_cast<uintptr_t>(p)); }
    Bytes& text(std::string_view s);
    // A header word: type, part bits and the length of the rest.
    Bytes& header(CT::CheckpointType type, uint32_t bits, uint32_t length);
    bool operator==(const Bytes&) const = default;
};

std::vector<uint8_t> written(const MemBuf::Buffer& b);

// Additional data built by hand; each add returns the reference to the copy.
struct AddData {
    uint64_t base = 0x7000000000;
    std::vector<uint8_t> data;
    uint64_t add_text(std::string_view s);
    uint64_t add_class(std::string_view name);
    uint64_t add_function(std::string_view name, uint64_t scope, bool user, uint64_t file = 0, uint32_t line = 0);
};

// A small request: the main script calls greet("World", [1, 2]), a method, writes output,
// sets a header, raises a warning and a user event.
struct SampleTrace {
    trace_test::AddData add;
    MemBuf::Buffer buffer;
    CT::RecordOptions options = trace_test::fixed_options();

    SampleTrace();

    // Writes one record; the location's file is a reference into the additional data. Returns
    // the record's address.
    template <typename Fill>
    uint64_t write(CT::CheckpointType type, int mask, Fill fill, uint64_t file = 0, uint32_t line = 0) {
        CT::Checkpoint::Base cp(buffer, type);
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

}  // namespace trace_test
