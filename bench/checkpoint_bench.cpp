// The cost of recording on the request thread: one call and its return written as checkpoint
// records straight into the trace buffer (time, memory and location parts, two arguments), and
// the same once the buffer is full, when every writer is a test of one flag.
#include <benchmark/benchmark.h>

#include "codetrace/lib/code_trace_checkpoint.h"

namespace {

using namespace CT::Checkpoint;
using CT::CheckpointType;

const char FILE_NAME[] = "/srv/app/src/Controller.php";
int function;

void record_call(MemBuf::Buffer& b, const CT::RecordOptions& o) {
    uint64_t call = 0;
    {
        Base cp(b, CheckpointType::FUNCTION_CALL);
        cp.set_location(FILE_NAME, 42);
        cp.store(PART_TIME | PART_MEMORY | PART_LOCATION, o);
        cp.put_ref(&function);
        cp.put_u32(2);
        put_long(cp, 7);
        put_string(cp, "customer-1234", 13, o);
        cp.finish();
        call = cp.address();
    }
    Base cp(b, CheckpointType::FUNCTION_RETURN);
    cp.store(PART_TIME | PART_MEMORY, o);
    cp.put_u64(call);
    put_value_type(cp, CT::ValueType::TRUE);
    cp.finish();
}

void BM_CallAndReturn(benchmark::State& state) {
    CT::RecordOptions o;
    o.memory_usage = [] { return uint64_t{2 << 20}; };
    MemBuf::Buffer b;
    b.resize(64 << 20);
    for (auto _ : state) {
        if (b.capacity() - b.used() < 256)
            b.rewind(0);
        record_call(b, o);
    }
}
BENCHMARK(BM_CallAndReturn);

void BM_CallAndReturnFullBuffer(benchmark::State& state) {
    CT::RecordOptions o;
    MemBuf::Buffer b;
    b.resize(16);
    b.put<uint64_t>(0);
    b.put<uint64_t>(0);
    b.put<uint8_t>(0);
    for (auto _ : state)
        record_call(b, o);
}
BENCHMARK(BM_CallAndReturnFullBuffer);

}  // namespace

BENCHMARK_MAIN();
