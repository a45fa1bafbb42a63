// The worker against the development daemon: ordering under the daemon's request IDs, the rules
// for the first message of a request, the RequestEnd deadline, a daemon that is down or comes and
// goes, a missed wake-up, signals, and the bounds on unfinished requests and on what one request
// keeps waiting.
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

#include "queue_fixture.h"
#include "support/devd_process.h"

namespace queue_test {
namespace {

using namespace std::chrono_literals;
using NorvPHP::rpc::QueuedElement;
using NorvPHP::rpc::QueueTestAccess;
using test_support::DevdProcess;

constexpr uint32_t START = PhpService::RequestStart_method_id;
constexpr uint32_t NOTIFY = PhpService::Notify_method_id;
constexpr uint32_t END = PhpService::RequestEnd_method_id;
const std::string CONNECT_FAILED = "Failed to connect to the Pallix daemon: ";
const std::string CONNECTED = "Connected to the Pallix daemon using norv-rpc API ";

// The line a process ends with when code traces did not reach the daemon whole.
std::string traces_dropped(uint64_t dropped, uint64_t offered) {
    return fmt::format("{} of {} code traces of this process were dropped whole before they reached the Pallix daemon",
                       dropped, offered);
}

// The PhpService one-way messages the daemon recorded, as (method name, daemon request ID).
std::vector<std::pair<std::string, uint64_t>> request_messages(const DevdProcess& devd) {
    std::vector<std::pair<std::string, uint64_t>> result;
    for (const nlohmann::json& record : devd.records()) {
        std::string method = record.value("method", "");
        if (method == PhpService::RequestStart_method_name ||
            method == PhpService::Notify_method_name || method == PhpService::RequestEnd_method_name)
            result.emplace_back(method.substr(method.find('/') + 1),
                                record.value("request_id", uint64_t{0}));
    }
    return result;
}

// The envelopes of the tests carry their token as the seconds of their timestamp.
bool request_ended(const DevdProcess& devd, uint64_t token) {
    const std::string stamp = fmt::format("1970-01-01T00:00:{:02}Z", token);
    for (const nlohmann::json& record : devd.records(std::string(PhpService::RequestEnd_method_name)))
        if (record["message"].value("timestamp", "") == stamp)
            return true;
    return false;
}

bool wait_until_ended(const DevdProcess& devd, uint64_t token) {
    for (int i = 0; i < 400; ++i) {
        if (request_ended(devd, token))
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

class WorkerTest : public QueueTest {
protected:
    // Sends the calls in order and checks that the queue took each.
    void send_all(const std::vector<std::pair<uint32_t, uint64_t>>& calls) {
        for (const auto& [method, token] : calls)
            ASSERT_TRUE(send(method, token).ok());
    }

    // A code trace as the request thread queues it: one unit of an announcement and two
    // uploads of upload_bytes each.
    void send_trace(uint64_t token, size_t upload_bytes) {
        const std::string upload(upload_bytes, 'x');
        ASSERT_TRUE(queue->begin_unit(3, 2 * upload_bytes));
        ASSERT_TRUE(send(EVENT, token).ok());
        for (int i = 0; i < 2; ++i) {
            pallix::transport::Frames frames;
            frames.emplace_back(upload);
            ASSERT_TRUE(queue->enqueue(envelope(NOTIFY, token), std::move(frames)).ok());
        }
        queue->count_trace(true);
    }

    DevdProcess devd;
};

TEST_F(WorkerTest, SendsEachRequestInOrderUnderItsDaemonRequestId) {
    devd.start({"--delay", std::string(PhpService::GetRequestId_method_name) + "=300"});
    start_queue(devd.endpoint());
    // All queued before the daemon has answered the first GetRequestId.
    send_all({{START, 1}, {NOTIFY, 1}, {NOTIFY, 1}, {END, 1}, {START, 2}, {END, 2}});
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestEnd_method_name), 2));

    auto messages = request_messages(devd);
    ASSERT_EQ(messages.size(), 6u);
    const std::vector<std::string> order = {"RequestStart", "Notify",       "Notify",
                                            "RequestEnd",   "RequestStart", "RequestEnd"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(messages[i].first, order[i]) << "message " << i;
    const uint64_t first = messages[0].second, second = messages[4].second;
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(messages[i].second, first) << "message " << i;
    EXPECT_EQ(messages[5].second, second);

    auto logins = devd.records("pallix.rpc.v1.DaemonService/Login");
    ASSERT_EQ(logins.size(), 1u);
    const nlohmann::json& login = logins[0]["message"];
    EXPECT_EQ(login["node_name"], NODE_NAME);
    EXPECT_EQ(login["extension_version"]["major"], EXTENSION_VERSION.major);
    EXPECT_EQ(login["php_version"]["major"], PHP_VERSION.major);
    EXPECT_EQ(login["php_version"]["minor"], PHP_VERSION.minor);
    EXPECT_EQ(logins[0].value("peer", ""), HOST_NAME);
}

TEST_F(WorkerTest, DropsWhatBreaksTheRequestStartFirstRule) {
    // A message for a token never started (its RequestStart found no room) is dropped; the
    // drops are one episode.
    const auto no_token = [](uint64_t token) {
        return fmt::format("Received non-RINIT call {} with no existing local request token {}; "
                           "dropping the request",
                           NOTIFY, token);
    };
    devd.start();
    start_queue(devd.endpoint());

    send_all({{NOTIFY, 7}});
    EXPECT_TRUE(log.wait_for(YLogger::WARNING, no_token(7)));

    send_all({{START, 8}, {START, 8}, {END, 8}});
    EXPECT_TRUE(log.wait_for(YLogger::WARNING, "Received RINIT with an existing local request "
                                               "token 8; dropping previous pending requests"));
    ASSERT_TRUE(wait_until_ended(devd, 8));
    // Once its RequestEnd has gone out, the token is forgotten; the drop is the same episode.
    send_all({{NOTIFY, 8}, {START, 9}, {END, 9}});
    ASSERT_TRUE(wait_until_ended(devd, 9));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Received non-RINIT call "), 1u);

    // The request started twice went out once, from its second start; nothing else did.
    auto messages = request_messages(devd);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].first, "RequestStart");
    EXPECT_EQ(messages[1].first, "RequestEnd");
}

// The request's code trace goes with it, and counts as dropped once.
TEST_F(WorkerTest, DaemonDownWarnsOnceAndDropsARequestAtItsDeadline) {
    start_queue(devd.endpoint());
    ASSERT_TRUE(send(START, 1).ok());
    send_trace(1, 1024);
    ASSERT_TRUE(send(END, 1).ok());
    const auto queued = std::chrono::steady_clock::now();
    ASSERT_TRUE(log.wait_for(YLogger::WARNING,
                             "RSHUTDOWN deadline reached; dropping PHP request with token 1", 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - queued,
              std::chrono::seconds(Queue::REQUEST_END_DEADLINE_SECONDS) - 100ms);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, CONNECT_FAILED), 1u);
    queue.reset();
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Dropping "), 0u);
    EXPECT_EQ(log.count(YLogger::WARNING, traces_dropped(1, 1)), 1u);
}

TEST_F(WorkerTest, ReconnectsWhenTheDaemonComesAndGoes) {
    start_queue(devd.endpoint());
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, CONNECT_FAILED));

    devd.start();
    ASSERT_TRUE(log.wait_for(YLogger::INFO, CONNECTED));
    send_all({{START, 1}, {END, 1}});
    ASSERT_TRUE(wait_until_ended(devd, 1));

    devd.stop();
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, "Lost connection to the Pallix daemon"));
    send_all({{START, 2}, {END, 2}});
    ASSERT_TRUE(log.wait_for(YLogger::WARNING,
                             "RSHUTDOWN deadline reached; dropping PHP request with token 2"));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, CONNECT_FAILED), 2u);
    EXPECT_EQ(log.count(YLogger::WARNING, "Lost connection to the Pallix daemon"), 1u);

    log.clear();
    devd.start();
    ASSERT_TRUE(log.wait_for(YLogger::INFO, CONNECTED));
    send_all({{START, 3}, {END, 3}});
    ASSERT_TRUE(wait_until_ended(devd, 3));
}

// A restarted daemon numbers its requests anew: a request that had its ID from the old one goes no
// further (nothing of it reaches the new daemon under an ID that the new one gives to another
// request), and the next request reaches the new daemon whole.
TEST_F(WorkerTest, ARequestCutByADaemonRestartGoesNoFurther) {
    devd.start();
    start_queue(devd.endpoint());
    send_all({{START, 1}, {NOTIFY, 1}});
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::Notify_method_name), 1));
    devd.stop();
    devd.start();
    send_all({{NOTIFY, 1}, {END, 1}, {START, 2}, {NOTIFY, 2}, {END, 2}});
    ASSERT_TRUE(wait_until_ended(devd, 2));

    const auto messages = request_messages(devd);
    ASSERT_EQ(messages.size(), 5u);
    const std::vector<std::string> order = {"RequestStart", "Notify", "RequestStart", "Notify", "RequestEnd"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(messages[i].first, order[i]) << "message " << i;
    EXPECT_EQ(messages[3].second, messages[2].second);
    EXPECT_EQ(messages[4].second, messages[2].second);
    EXPECT_FALSE(request_ended(devd, 1));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "The session with the Pallix daemon ended; dropping the rest of 1 "
                                                 "PHP requests"),
              1u);
}

TEST_F(WorkerTest, TakesAnElementWhoseWakeUpWasMissed) {
    devd.start();
    start_queue(devd.endpoint());
    for (uint32_t method : {START, END})
        QueueTestAccess::push_without_wake_up(*queue, {envelope(method, 1), {}, 1});
    ASSERT_TRUE(wait_until_ended(devd, 1));
    EXPECT_EQ(request_messages(devd).size(), 2u);
}

TEST_F(WorkerTest, ClosesItsSocketsWhenTheContextEnds) {
    start_queue(devd.endpoint());
    ASSERT_TRUE(log.wait_for(YLogger::DEBUG, "running norv-rpc queue worker thread"));
    zmq_ctx_shutdown(context.handle());
    EXPECT_TRUE(log.wait_for(YLogger::ERROR, "Failed to poll zeromq inproc socket: "));
    // Closed by the worker itself, so that the context's termination is not held up by them.
    EXPECT_TRUE(log.wait_for(YLogger::DEBUG, "norv-rpc queue worker finalized"));
}

int signals_received = 0;
void count_signal(int) {
    ++signals_received;
}

TEST_F(WorkerTest, SignalsToTheProcessNeverReachTheWorker) {
    // With the signal blocked here, the kernel hands it to any thread that does not block it:
    // only a worker that let signals in could take it.
    devd.start();
    struct sigaction action {}, previous{};
    action.sa_handler = count_signal;
    sigaction(SIGUSR1, &action, &previous);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    signals_received = 0;

    start_queue(devd.endpoint());
    send_all({{START, 1}});
    for (int i = 0; i < 5; ++i) {
        kill(getpid(), SIGUSR1);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(signals_received, 0);
    send_all({{END, 1}});
    EXPECT_TRUE(wait_until_ended(devd, 1));

    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    EXPECT_EQ(signals_received, 1);  // the pending signal, once, on this thread
    sigaction(SIGUSR1, &previous, nullptr);
}

// Teardown waits for the daemon call in progress, not for every call the pass still has to make.
TEST_F(WorkerTest, TeardownDuringASlowPassWaitsForOneCallOnly) {
    devd.start({"--delay", std::string(PhpService::GetRequestId_method_name) + "=700"});
    start_queue(devd.endpoint());
    for (uint64_t token = 1; token <= 10; ++token)
        ASSERT_TRUE(send(START, token).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::GetRequestId_method_name), 1));
    const auto begin = std::chrono::steady_clock::now();
    queue.reset();
    // Ten answers of 700 ms each would hold the process for seven seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}

// At the waiting bound the newest request is refused whole; those whose IDs are on their way are
// delivered, and the refusals are one episode.
TEST_F(WorkerTest, RefusesNewRequestsAtTheWaitingBound) {
    devd.start({"--delay", std::string(PhpService::GetRequestId_method_name) + "=1500"});
    start_queue(devd.endpoint());
    constexpr uint64_t kWaiting = Queue::MAX_TOKEN_BUCKETS;
    for (uint64_t token = 1; token <= kWaiting + 2; ++token) {
        ASSERT_TRUE(send_when_taken(START, token).ok());
        ASSERT_TRUE(send_when_taken(END, token).ok());
    }
    const std::string refused = "Too many PHP requests waiting for the Pallix daemon";
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, refused));
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestEnd_method_name), kWaiting));
    // Once the waiting requests are sent, a new one is taken again.
    ASSERT_TRUE(send_when_taken(START, kWaiting + 3).ok());
    ASSERT_TRUE(send_when_taken(END, kWaiting + 3).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestEnd_method_name), kWaiting + 1));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, refused), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "PHP requests waiting for the Pallix daemon are below their bound "
                                          "again; 4 messages of new requests were dropped"),
              1u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "RSHUTDOWN deadline reached"), 0u);
}

// Events of one request are bounded while it waits for its ID; its own data and its end are not.
TEST_F(WorkerTest, BoundsTheEventsOfOneRequestWaitingForItsId) {
    start_queue(devd.endpoint());
    // The daemon is down: everything of request 1 waits for its ID.
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    for (size_t i = 0; i < Queue::MAX_PENDING_PER_REQUEST + 10; ++i)
        ASSERT_TRUE(send_when_taken(EVENT, 1).ok());
    ASSERT_TRUE(send_when_taken(NOTIFY, 1).ok());
    ASSERT_TRUE(send_when_taken(NOTIFY, 1).ok());
    ASSERT_TRUE(send_when_taken(END, 1).ok());
    const std::string dropped = "Too many messages waiting for the Pallix daemon";
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, dropped));

    devd.start();
    ASSERT_TRUE(wait_until_ended(devd, 1));
    const auto messages = request_messages(devd);
    const std::vector<std::string> order = {"RequestStart", "Notify", "Notify", "RequestEnd"};
    ASSERT_EQ(messages.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(messages[i].first, order[i]) << "message " << i;
    // The bound counts the request's RequestStart beside its events.
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), Queue::MAX_PENDING_PER_REQUEST - 1);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, dropped), 1u);
}

// A daemon that takes nothing for a while has at most EVENTS_IN_FLIGHT events ahead of the
// request's own messages: the rest are dropped, once said, and the request's end arrives as soon
// as the daemon goes on; events are taken again once it answers.
TEST_F(WorkerTest, BoundsTheEventsTheDaemonHasNotTaken) {
    devd.start();
    start_queue(devd.endpoint());
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestStart_method_name), 1));
    const std::string dropped = "The Pallix daemon takes events slower than they come";
    devd.pause();
    for (size_t i = 0; i < 2 * Queue::EVENTS_IN_FLIGHT; ++i)
        ASSERT_TRUE(send_when_taken(EVENT, 1).ok());
    ASSERT_TRUE(send_when_taken(END, 1).ok());
    const bool said = log.wait_for(YLogger::WARNING, dropped);
    // Features are told before they build an event that would be dropped.
    const bool refused = !queue->room_for_events();
    devd.resume();
    ASSERT_TRUE(said);
    EXPECT_TRUE(refused);
    ASSERT_TRUE(wait_until_ended(devd, 1));
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), Queue::EVENTS_IN_FLIGHT);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, dropped), 1u);
    ASSERT_TRUE(send_when_taken(START, 2).ok());
    ASSERT_TRUE(send_when_taken(EVENT, 2).ok());
    ASSERT_TRUE(send_when_taken(END, 2).ok());
    ASSERT_TRUE(wait_until_ended(devd, 2));
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), Queue::EVENTS_IN_FLIGHT + 1);
    EXPECT_TRUE(queue->room_for_events());
}

// Request messages before events: while many requests wait for their IDs, which the daemon
// answers only after the events ahead of them, fewer events may be on their way.
TEST_F(WorkerTest, EventsYieldToRequestsWaitingForTheirIds) {
    devd.start();
    start_queue(devd.endpoint());
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestStart_method_name), 1));
    devd.pause();
    const uint64_t in_flight = Queue::EVENTS_IN_FLIGHT_WHILE_REQUESTS_WAIT + 1;
    for (size_t i = 0; i < in_flight; ++i)
        ASSERT_TRUE(send_when_taken(EVENT, 1).ok());
    ASSERT_TRUE(send_when_taken(END, 1).ok());
    const bool room_before = queue->room_for_events();
    for (uint64_t token = 100; token <= 100 + Queue::REQUESTS_WAITING_BEFORE_EVENTS_YIELD; ++token)
        send_all({{START, token}, {END, token}});
    ASSERT_TRUE(send_when_taken(START, 2).ok());
    bool room_while_waiting = true;
    for (int i = 0; i < 400 && room_while_waiting; ++i, std::this_thread::sleep_for(5ms))
        room_while_waiting = queue->room_for_events();
    devd.resume();
    EXPECT_TRUE(room_before);
    EXPECT_FALSE(room_while_waiting);
    ASSERT_TRUE(wait_until_ended(devd, 1));
    const size_t taken = devd.records(std::string(EVENT_NAME)).size();
    // Once they have their IDs the whole window is open again.
    for (size_t i = 0; i < in_flight; ++i)
        ASSERT_TRUE(send_when_taken(EVENT, 2).ok());
    ASSERT_TRUE(send_when_taken(END, 2).ok());
    ASSERT_TRUE(wait_until_ended(devd, 2));
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), taken + in_flight);
    EXPECT_TRUE(queue->room_for_events());
}

// A request that has its ID when the daemon goes away goes no further: what it still sends is
// dropped as it comes, so nothing of it waits for the daemon, however much it sends.
TEST_F(WorkerTest, NothingOfARequestWithItsIdWaitsForADaemonGone) {
    devd.start();
    start_queue(devd.endpoint());
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestStart_method_name), 1));
    devd.stop();
    for (size_t i = 0; i < Queue::MAX_READY_MESSAGES + 2048; ++i)
        ASSERT_TRUE(send_when_taken(EVENT, 1).ok());
    ASSERT_TRUE(send_when_taken(END, 1).ok());
    EXPECT_TRUE(log.wait_for(YLogger::WARNING, "The session with the Pallix daemon ended; dropping the rest of 1 "
                                               "PHP requests"));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Too many messages waiting for the Pallix daemon"), 0u);
    queue.reset();
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Dropping "), 0u);  // nothing left at exit
}

// Trace uploads of requests that wait while the daemon is down stay within a byte budget: the
// oldest are dropped with one warning, and the requests themselves still reach the daemon.
TEST_F(WorkerTest, BoundsTheBytesOfUploadsWaitingForTheDaemon) {
    start_queue(devd.endpoint());
    constexpr size_t kUpload = Queue::MAX_WAITING_FRAME_BYTES / 4 + 1;
    const std::string upload(kUpload, 'x');
    constexpr uint64_t kRequests = 6;
    for (uint64_t token = 1; token <= kRequests; ++token) {
        ASSERT_TRUE(send_when_taken(START, token).ok());
        pallix::transport::Frames frames;
        frames.emplace_back(upload);
        ASSERT_TRUE(queue->enqueue(envelope(NOTIFY, token), std::move(frames)).ok());
        ASSERT_TRUE(send_when_taken(END, token).ok());
    }
    const std::string dropped = "Code-trace uploads waiting for the Pallix daemon exceed";
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, dropped));
    devd.start();
    ASSERT_TRUE(wait_until_ended(devd, kRequests));
    for (uint64_t token = 1; token <= kRequests; ++token)
        EXPECT_TRUE(request_ended(devd, token)) << token;
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, dropped), 1u);
}

// A trace is one unit of an announcement and two uploads: the byte bound drops whole units,
// oldest first, never one message of a trace.
TEST_F(WorkerTest, TheUploadBoundDropsWholeTraces) {
    constexpr size_t kUpload = Queue::MAX_WAITING_FRAME_BYTES / 8 - 1024;  // four traces fit, not five
    const std::string size_limit = std::to_string(2 * kUpload);
    Queue::Settings large = settings(devd.endpoint());
    large.size_limit = static_cast<uint32_t>(2 * kUpload);
    queue = std::make_unique<Queue>(std::move(large));
    constexpr uint64_t kRequests = 6;
    for (uint64_t token = 1; token <= kRequests; ++token) {
        ASSERT_TRUE(send_when_taken(START, token).ok());
        send_trace(token, kUpload);
        ASSERT_TRUE(send_when_taken(END, token).ok());
    }
    const std::string dropped = "Code-trace uploads waiting for the Pallix daemon exceed";
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, dropped));
    devd.start({"--size-limit", size_limit});
    ASSERT_TRUE(wait_until_ended(devd, kRequests));
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), 4u);
    EXPECT_EQ(devd.records(std::string(PhpService::Notify_method_name)).size(), 8u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, dropped), 1u);
    // The exit says how many traces the bound cost, whether or not its episode had ended.
    queue.reset();
    EXPECT_EQ(log.count(YLogger::WARNING, traces_dropped(2, kRequests)), 1u);
}

// Uploads the connection took but the daemon has not read stay in the process until it confirms
// them: they count against the byte bound, so a daemon that stops reading makes the worker drop
// whole traces rather than pile them up in the connection.
TEST_F(WorkerTest, TheUploadBoundCountsUploadsTheDaemonHasNotConfirmed) {
    constexpr size_t kUpload = Queue::MAX_WAITING_FRAME_BYTES / 8 - 1024;  // four traces fit, not five
    const std::string size_limit = std::to_string(2 * kUpload);
    devd.start({"--size-limit", size_limit});
    Queue::Settings large = settings(devd.endpoint());
    large.size_limit = static_cast<uint32_t>(2 * kUpload);
    queue = std::make_unique<Queue>(std::move(large));
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestStart_method_name), 1));
    devd.pause();
    constexpr uint64_t kTraces = 5;
    for (uint64_t i = 0; i < kTraces; ++i)
        send_trace(1, kUpload);
    ASSERT_TRUE(send_when_taken(END, 1).ok());
    const std::string dropped = "Code-trace uploads waiting for the Pallix daemon exceed";
    const bool said = log.wait_for(YLogger::WARNING, dropped);
    devd.resume();
    ASSERT_TRUE(said);
    ASSERT_TRUE(wait_until_ended(devd, 1));
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), kTraces - 1);
    queue.reset();
    EXPECT_EQ(log.count(YLogger::WARNING, traces_dropped(1, kTraces)), 1u);
}

// A process that ends while the daemon has not read the trace it sent cannot know whether it
// arrives (the connection's pipe is discarded at close): the exit line says so apart from the
// traces dropped. A daemon that confirms it leaves nothing to say.
TEST_F(WorkerTest, TeardownCountsTracesSentButNotConfirmed) {
    devd.start();
    start_queue(devd.endpoint());
    ASSERT_TRUE(send_when_taken(START, 1).ok());
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestStart_method_name), 1));
    devd.pause();
    send_trace(1, 1024);
    ASSERT_TRUE(send(END, 1).ok());
    queue.reset();
    devd.resume();
    EXPECT_EQ(log.count(YLogger::WARNING,
                        traces_dropped(0, 1) + "; 1 more were sent but not confirmed by the Pallix daemon before exit"),
              1u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Dropping "), 0u);
}

// A process that ends right after its last request: what it queued, RequestEnd included, reaches
// the daemon before the queue is gone.
TEST_F(WorkerTest, TeardownSendsWhatIsStillQueued) {
    devd.start();
    start_queue(devd.endpoint());
    send_all({{START, 1}, {NOTIFY, 1}, {END, 1}, {START, 2}});
    send_trace(2, 1024);
    ASSERT_TRUE(send(END, 2).ok());
    queue.reset();
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestEnd_method_name), 2));
    const auto messages = request_messages(devd);
    const std::vector<std::string> order = {"RequestStart", "Notify", "RequestEnd", "RequestStart",
                                            "Notify", "Notify", "RequestEnd"};
    ASSERT_EQ(messages.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(messages[i].first, order[i]) << "message " << i;
    EXPECT_EQ(devd.records(std::string(EVENT_NAME)).size(), 1u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Dropping "), 0u);
    EXPECT_EQ(log.count(YLogger::WARNING, traces_dropped(1, 1)), 0u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, traces_dropped(0, 1)), 0u);
}

// A process that ends while its first Login is still on its way waits for it: the connection is
// up, so the daemon can take what is queued.
TEST_F(WorkerTest, TeardownDuringTheFirstLoginDeliversTheRequest) {
    devd.start({"--delay", "pallix.rpc.v1.DaemonService/Login=150"});
    start_queue(devd.endpoint());
    send_all({{START, 1}, {END, 1}});
    queue.reset();
    EXPECT_TRUE(request_ended(devd, 1) || wait_until_ended(devd, 1));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Dropping "), 0u);
}

// A daemon that refuses the connection is not waited for; what was lost is said once, the code
// traces among it with those the ring refused.
TEST_F(WorkerTest, TeardownWithTheDaemonRefusingSaysWhatWasDropped) {
    start_queue(devd.endpoint());
    send_all({{START, 1}, {NOTIFY, 1}});
    send_trace(1, 1024);
    ASSERT_TRUE(send(END, 1).ok());
    queue->count_trace(false);
    queue.reset();
    EXPECT_EQ(log.count(YLogger::WARNING,
                        "Dropping 6 messages of 1 PHP requests that did not reach the Pallix daemon before exit"),
              1u);
    EXPECT_EQ(log.count(YLogger::WARNING, traces_dropped(2, 2)), 1u);
}

// A daemon that takes a call and never answers holds the worker in it; teardown ends the call
// instead of waiting for its time-out, and says what was lost.
TEST_F(WorkerTest, TeardownInterruptsACallTheDaemonDoesNotAnswer) {
    devd.start({"--no-answer", std::string(PhpService::GetRequestId_method_name)});
    start_queue(devd.endpoint());
    send_all({{START, 1}, {END, 1}});
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::GetRequestId_method_name), 1));
    queue.reset();
    EXPECT_EQ(log.count(YLogger::DEBUG,
                        "norv-rpc queue worker still waits for the daemon at exit; interrupting it"),
              1u);
    EXPECT_EQ(log.count(YLogger::WARNING,
                        "Dropping 2 messages of 1 PHP requests that did not reach the Pallix daemon before exit"),
              1u);
}

}  // namespace
}  // namespace queue_test

namespace queue_test {
namespace {

// A daemon's latency is not its throughput: request IDs are asked for many requests at once.
TEST_F(WorkerTest, ASlowDaemonServesManyRequestsAtOnce) {
    devd.start({"--delay", std::string(PhpService::GetRequestId_method_name) + "=500"});
    start_queue(devd.endpoint());
    constexpr uint64_t kRequests = 40;
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t token = 1; token <= kRequests; ++token) {
        ASSERT_TRUE(send_when_taken(START, token).ok());
        ASSERT_TRUE(send_when_taken(END, token).ok());
    }
    ASSERT_TRUE(devd.wait_for_records(std::string(PhpService::RequestEnd_method_name), kRequests));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kRequests * std::chrono::milliseconds(500) / 4);
    EXPECT_EQ(devd.records(std::string(PhpService::GetRequestId_method_name)).size(), kRequests);
    EXPECT_EQ(devd.records("pallix.rpc.v1.DaemonService/Login").size(), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "Lost connection to the Pallix daemon"), 0u);
}

// A daemon that fails every GetRequestId is asked with backoff, not at every pass; the requests
// it costs are logged when the episode starts.
TEST_F(WorkerTest, FailingRequestIdsAreAskedWithBackoff) {
    devd.start({"--fail", std::string(PhpService::GetRequestId_method_name) + "=9"});
    start_queue(devd.endpoint());
    for (uint64_t token = 1; token <= 3; ++token) {
        ASSERT_TRUE(send(START, token).ok());
        ASSERT_TRUE(send(END, token).ok());
    }
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, "RSHUTDOWN deadline reached; dropping PHP request with token "));
    // Five seconds of passes every 200 ms would be 25 rounds of 3 calls; with backoff from 100 ms
    // doubling, a handful of rounds.
    EXPECT_LE(devd.records(std::string(PhpService::GetRequestId_method_name)).size(), 15u);
    const std::string expired = "RSHUTDOWN deadline reached; dropping PHP request with token ";
    ASSERT_TRUE(log.wait_for(YLogger::WARNING, expired + "1"));
    EXPECT_EQ(log.count(YLogger::WARNING, expired + "2") + log.count(YLogger::WARNING, expired + "3"), 0u);
}

}  // namespace
}  // namespace queue_test
