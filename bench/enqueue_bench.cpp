// The cost of one enqueue on the request thread while the worker drains the ring, against the
// daemon at PALLIX_DAEMON_URI. Only the enqueue calls are timed.
//  - BM_Request: the four messages of one request (RequestStart, two Notify, RequestEnd) under a
//    new token, the worker asleep before each: the usual case, in which the RequestEnd wakes it.
//  - BM_Burst: bursts of Notify calls into a ring the worker keeps draining.
// Iteration counts are fixed: the timed part is tiny beside the pause that lets the worker sleep.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "queue/lib/norvphp_rpc_queue.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/php/v1/php.rpc.h"

namespace {

using NorvPHP::rpc::Queue;
namespace php_v1 = pallix::rpc::php::v1;

constexpr double GOAL_NS = 200;

pallix::wire::v1::Envelope envelope_of(uint32_t method_id, uint64_t token) {
    php_v1::NotifyRequest request;
    request.mutable_timestamp()->set_seconds(1);
    pallix::wire::v1::Envelope envelope;
    auto* rpc = envelope.mutable_rpc_request();
    rpc->set_method_id(method_id);
    rpc->set_payload(request.SerializeAsString());
    rpc->set_call_type(pallix::wire::v1::RpcRequest::CALL_TYPE_NOTIFY);
    rpc->set_local_request_token(token);
    return envelope;
}

struct BenchQueue {
    zeromq::ctx context;
    std::unique_ptr<Queue> queue;

    BenchQueue() {
        context.create();
        const char* uri = std::getenv("PALLIX_DAEMON_URI");
        Queue::Settings settings;
        settings.context = context;
        settings.daemon_uri = uri != nullptr ? uri : "tcp://127.0.0.1:10090";
        settings.host_name = "bench";
        settings.identity.node_name = "bench";
        settings.identity.extension_version = {3, 0, 0};
        queue = std::make_unique<Queue>(std::move(settings));
    }
    ~BenchQueue() {
        queue.reset();
        context.terminate();
    }
};

// Times the enqueue of every envelope after a pause in which the worker drains and sleeps again.
void run(benchmark::State& state, const std::function<std::vector<pallix::wire::v1::Envelope>(uint64_t)>& make) {
    BenchQueue bench;
    if (!bench.queue->initialised()) {
        state.SkipWithError("queue not initialised");
        return;
    }
    int64_t refused = 0, enqueued = 0;
    double enqueue_seconds = 0;
    uint64_t round = 0;
    for (auto _ : state) {
        std::vector<pallix::wire::v1::Envelope> envelopes = make(++round);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const auto start = std::chrono::steady_clock::now();
        for (auto& envelope : envelopes)
            refused += !bench.queue->enqueue(std::move(envelope), {}).ok();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        enqueue_seconds += seconds;
        enqueued += static_cast<int64_t>(envelopes.size());
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(enqueued);
    state.counters["ns/enqueue"] = enqueue_seconds * 1e9 / static_cast<double>(enqueued);
    state.counters["goal_ns"] = GOAL_NS;
    state.counters["refused"] = static_cast<double>(refused);
}

void BM_Request(benchmark::State& state) {
    run(state, [](uint64_t token) {
        std::vector<pallix::wire::v1::Envelope> request;
        request.push_back(envelope_of(php_v1::PhpService::RequestStart_method_id, token));
        request.push_back(envelope_of(php_v1::PhpService::Notify_method_id, token));
        request.push_back(envelope_of(php_v1::PhpService::Notify_method_id, token));
        request.push_back(envelope_of(php_v1::PhpService::RequestEnd_method_id, token));
        return request;
    });
}

void BM_Burst(benchmark::State& state) {
    const auto burst = static_cast<size_t>(state.range(0));
    run(state, [burst](uint64_t) {
        // Notify calls of a request the worker does not know: it takes and drops each at once.
        std::vector<pallix::wire::v1::Envelope> envelopes;
        for (size_t i = 0; i < burst; ++i)
            envelopes.push_back(envelope_of(php_v1::PhpService::Notify_method_id, 1));
        return envelopes;
    });
}

BENCHMARK(BM_Request)->Iterations(3000)->UseManualTime();
BENCHMARK(BM_Burst)->Arg(16)->Arg(256)->Iterations(1000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
