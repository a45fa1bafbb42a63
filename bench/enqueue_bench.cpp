// The cost of one enqueue on the request thread while the worker drains the ring. Each iteration
// enqueues a burst of ready-made envelopes and times only the enqueue calls: a burst of 1 is the
// usual case of a request (the ring is empty, so every enqueue also wakes the worker), longer
// bursts spread that one wake-up over the burst. The daemon is the one at PALLIX_DAEMON_URI.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "norvphp_rpc_queue.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/php/v1/php.rpc.h"

namespace {

using NorvPHP::rpc::Queue;

// A Notify of a request the worker does not know: it takes and drops it at once, so the ring
// drains as fast as the worker can take elements.
pallix::wire::v1::Envelope notify_envelope() {
    pallix::rpc::php::v1::NotifyRequest request;
    request.mutable_timestamp()->set_seconds(1);
    pallix::wire::v1::Envelope envelope;
    auto* rpc = envelope.mutable_rpc_request();
    rpc->set_method_id(pallix::rpc::php::v1::PhpService::Notify_method_id);
    rpc->set_payload(request.SerializeAsString());
    rpc->set_call_type(pallix::wire::v1::RpcRequest::CALL_TYPE_NOTIFY);
    rpc->set_local_request_token(1);
    return envelope;
}

void BM_Enqueue(benchmark::State& state) {
    zeromq::ctx context;
    context.create();
    const char* uri = std::getenv("PALLIX_DAEMON_URI");
    Queue::Settings settings;
    settings.context = context;
    settings.daemon_uri = uri != nullptr ? uri : "tcp://127.0.0.1:10090";
    settings.host_name = "bench";
    settings.identity.node_name = "bench";
    settings.identity.extension_version = {3, 0, 0};
    auto queue = std::make_unique<Queue>(std::move(settings));
    if (!queue->initialised()) {
        state.SkipWithError("queue not initialised");
        return;
    }

    const auto burst = static_cast<size_t>(state.range(0));
    std::vector<pallix::wire::v1::Envelope> envelopes(burst);
    int64_t refused = 0;
    double enqueue_seconds = 0;
    for (auto _ : state) {
        for (auto& envelope : envelopes)
            envelope = notify_envelope();
        // Let the worker drain the previous burst and go back to its poll.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto start = std::chrono::steady_clock::now();
        for (auto& envelope : envelopes)
            refused += !queue->enqueue(std::move(envelope), {}).ok();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        enqueue_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(burst));
    state.counters["ns/enqueue"] =
        enqueue_seconds * 1e9 / static_cast<double>(state.iterations() * burst);
    state.counters["refused"] = static_cast<double>(refused);
    queue.reset();
    context.terminate();
}

BENCHMARK(BM_Enqueue)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
