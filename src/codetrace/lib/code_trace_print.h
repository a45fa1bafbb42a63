#pragma once
// The readable form of an uploaded code trace: one line per record, indented by call depth,
// with references resolved through the additional data. Bad references print as such; a
// malformed record ends the listing with a line that says where.
#include <cstddef>
#include <cstdint>
#include <string>

namespace CT {

inline constexpr uint32_t TRACE_FLAG_OVERFLOW = 4;

struct TraceInput {
    const uint8_t* trace = nullptr;
    size_t trace_size = 0;
    uint64_t trace_base = 0;
    const uint8_t* add_data = nullptr;
    size_t add_data_size = 0;
    uint64_t add_data_base = 0;
    uint32_t flags = 0;
};

struct PrintResult {
    size_t records = 0;
    // False when a malformed or invalid record ended the listing early.
    bool complete = true;
};

// Appends the readable form of the trace to out.
PrintResult print_trace(const TraceInput& input, std::string& out);

}  // namespace CT
