// The cost of one enqueue on the request thread while the worker drains the ring, against the
// daemon at PALLIX_DAEMON_URI. Messages are built as the request path builds them (the message,
// then the asynchronous stub's envelope); only the enqueue calls are timed, each on its own.
//  - BM_Request: the four messages of one request under a new token, in the request's rhythm:
//    RequestStart and the request data at its start, the RSHUTDOWN data and RequestEnd at its
//    end, with a pause for the request's own work before each pair (the worker drains meanwhile,
//    and the request thread's cache goes cold as it does while PHP runs).
//  - BM_Burst: bursts of events into a ring the worker keeps draining.
// Each enqueue is timed with a pair of clock readings, whose own cost after such a pause is
// measured beside it (clock_ns) and taken off (net_ns, the figure to hold against the goal).
// Iteration counts are fixed: the timed part is tiny beside the pauses.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "queue/lib/norvphp_rpc_queue.h"
#include "pallix/rpc/monitor/v1/monitor.rpc.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/php/v1/php.rpc.h"

namespace {

using NorvPHP::rpc::Queue;
namespace php_v1 = pallix::rpc::php::v1;
namespace monitor_v1 = pallix::rpc::monitor::v1;
using Clock = std::chrono::steady_clock;

constexpr double GOAL_NS = 200;
constexpr auto REQUEST_WORK = std::chrono::microseconds(300);

// The process's queue behind the stubs, timing each enqueue.
struct TimedQueue {
    Queue& queue;
    Clock::duration spent{};
    int64_t enqueued = 0;
    int64_t refused = 0;
    Clock::duration clock_spent{};  // of as many pairs of readings with nothing between them

    pallix::rpc::Status enqueue(pallix::wire::v1::Envelope&& envelope, pallix::transport::Frames&& frames) {
        const auto start = Clock::now();
        pallix::rpc::Status status = queue.enqueue(std::move(envelope), std::move(frames));
        spent += Clock::now() - start;
        ++enqueued;
        refused += status.ok() ? 0 : 1;
        return status;
    }
    // Times nothing after the pause that comes before an enqueue.
    void time_clock() {
        std::this_thread::sleep_for(REQUEST_WORK);
        const auto start = Clock::now();
        clock_spent += Clock::now() - start;
    }
};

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

void add_header(php_v1::NorvArray& headers, const char* name, const char* value) {
    php_v1::NorvArrayElement* element = headers.add_elements();
    element->set_string_key(name);
    element->mutable_value()->set_string_value(value);
}

void stamp(google::protobuf::Timestamp* timestamp) {
    timestamp->set_seconds(1798000000);
    timestamp->set_nanos(123456789);
}

php_v1::NotifyRequest rinit_data() {
    php_v1::NotifyRequest message;
    stamp(message.mutable_timestamp());
    php_v1::RInitData* data = message.mutable_rinit_data();
    data->mutable_info()->set_pid(4242);
    data->mutable_info()->mutable_php_version()->set_major(8);
    data->mutable_info()->set_node_name("bench-node");
    php_v1::Request* request = data->mutable_request();
    request->set_method("GET");
    request->set_url("http://shop.example:80/index.php?page=2");
    add_header(*request->mutable_headers(), "Host", "shop.example");
    add_header(*request->mutable_headers(), "User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0");
    add_header(*request->mutable_headers(), "Accept", "text/html,application/xhtml+xml");
    add_header(*request->mutable_headers(), "Accept-Language", "en-US,en;q=0.5");
    return message;
}

php_v1::NotifyRequest rshutdown_data() {
    php_v1::NotifyRequest message;
    stamp(message.mutable_timestamp());
    php_v1::RShutdownData* data = message.mutable_rshutdown_data();
    data->mutable_duration()->set_nanos(2500000);
    data->mutable_response()->set_status_code(200);
    add_header(*data->mutable_response()->mutable_headers(), "Content-Type", "text/html; charset=UTF-8");
    data->mutable_memory()->set_usage(2097152);
    data->mutable_memory()->set_peak(4194304);
    data->mutable_memory()->set_limit(134217728);
    return message;
}

void report(benchmark::State& state, const TimedQueue& timed, int64_t clock_pairs) {
    const auto mean_ns = [](Clock::duration spent, int64_t count) {
        return std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(count);
    };
    state.SetItemsProcessed(timed.enqueued);
    const double enqueue_ns = mean_ns(timed.spent, timed.enqueued);
    const double clock_ns = mean_ns(timed.clock_spent, clock_pairs);
    state.counters["ns/enqueue"] = enqueue_ns;
    state.counters["clock_ns"] = clock_ns;
    state.counters["net_ns"] = enqueue_ns - clock_ns;
    state.counters["goal_ns"] = GOAL_NS;
    state.counters["refused"] = static_cast<double>(timed.refused);
}

void BM_Request(benchmark::State& state) {
    BenchQueue bench;
    if (!bench.queue->initialised()) {
        state.SkipWithError("queue not initialised");
        return;
    }
    TimedQueue timed{*bench.queue, {}, 0, 0, {}};
    pallix::transport::AsyncClient<TimedQueue> client(timed);
    php_v1::AsyncPhpServiceStub<TimedQueue> stub(client);
    uint64_t token = 0;
    for (auto _ : state) {
        const auto before = timed.spent;
        ++token;
        std::this_thread::sleep_for(REQUEST_WORK);
        php_v1::RequestStartRequest start;
        stamp(start.mutable_timestamp());
        stub.RequestStart(token, start);
        stub.Notify(token, rinit_data());
        std::this_thread::sleep_for(REQUEST_WORK);
        stub.Notify(token, rshutdown_data());
        php_v1::RequestEndRequest end;
        stamp(end.mutable_timestamp());
        stub.RequestEnd(token, end);
        state.SetIterationTime(std::chrono::duration<double>(timed.spent - before).count());
        timed.time_clock();
    }
    report(state, timed, static_cast<int64_t>(token));
}

void BM_Burst(benchmark::State& state) {
    BenchQueue bench;
    if (!bench.queue->initialised()) {
        state.SkipWithError("queue not initialised");
        return;
    }
    TimedQueue timed{*bench.queue, {}, 0, 0, {}};
    pallix::transport::AsyncClient<TimedQueue> client(timed);
    monitor_v1::AsyncMonitorServiceStub<TimedQueue> stub(client);
    const auto burst = static_cast<size_t>(state.range(0));
    int64_t bursts = 0;
    for (auto _ : state) {
        const auto before = timed.spent;
        std::this_thread::sleep_for(REQUEST_WORK);
        // Events of a request the worker does not know: it takes and drops each at once.
        for (size_t i = 0; i < burst; ++i) {
            monitor_v1::NotifyRequest event;
            stamp(event.mutable_timestamp());
            event.set_rule_name("slow checkout");
            stub.Notify(1, event);
        }
        state.SetIterationTime(std::chrono::duration<double>(timed.spent - before).count());
        timed.time_clock();
        ++bursts;
    }
    report(state, timed, bursts);
}

BENCHMARK(BM_Request)->Iterations(3000)->UseManualTime();
BENCHMARK(BM_Burst)->Arg(16)->Arg(256)->Iterations(1000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
