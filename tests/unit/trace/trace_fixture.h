#pragma once
// What the trace suites share: fixed clock and memory readings, a builder of expected bytes,
// and a builder of additional data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_trace_checkpoint.h"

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

}  // namespace trace_test
