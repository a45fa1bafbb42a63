// Fuzz target of the trace reader and its readable form. An input is a u32 trace length, the
// trace's bytes, then the additional data; the trace sits at TRACE_BASE and the additional
// data at ADD_DATA_BASE, so that references can hit both.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codetrace/lib/code_trace_print.h"

namespace {
constexpr uint64_t TRACE_BASE = 0x10000;
constexpr uint64_t ADD_DATA_BASE = 0x7000000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t trace_size = 0;
    if (size >= 4)
        std::memcpy(&trace_size, data, 4);
    size_t rest = size >= 4 ? size - 4 : 0;
    if (trace_size > rest)
        trace_size = static_cast<uint32_t>(rest);
    // Copies of exactly their size, so that any read beyond them is caught.
    std::vector<uint8_t> trace(data + (size - rest), data + (size - rest) + trace_size);
    std::vector<uint8_t> add(data + (size - rest) + trace_size, data + size);
    CT::TraceInput in;
    in.trace = trace.data();
    in.trace_size = trace.size();
    in.trace_base = TRACE_BASE;
    in.add_data = add.data();
    in.add_data_size = add.size();
    in.add_data_base = ADD_DATA_BASE;
    std::string out;
    CT::print_trace(in, out);
    return 0;
}
