// The producer side: the ring, its wake-ups, what enqueue refuses, construction and teardown.
// A test that binds the wake-up endpoint before the queue starts keeps the worker from binding
// it: the worker ends at once, and the test receives the wake-ups in its place.
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "queue_fixture.h"

namespace queue_test {
namespace {

constexpr const char* NO_DAEMON = "tcp://127.0.0.1:9";

// With no worker draining the ring, every accepted envelope stays in it, so the tests can count
// slots and wake-ups exactly.
class StalledWorkerTest : public QueueTest {
protected:
    void SetUp() override {
        wake_ups = zeromq::socket(context, ZMQ_PULL);
        ASSERT_EQ(wake_ups.bind(Queue::WAKE_UP_ENDPOINT), 0);
        start_queue(NO_DAEMON);
        ASSERT_TRUE(queue->initialised());
        // The queue counts as initialised even though its worker fails. Waiting for the worker's
        // error makes sure that it has already given up on the endpoint before a test starts to
        // fill the ring.
        ASSERT_TRUE(log.wait_for(YLogger::ERROR,
                                 "Failed to bind the zeromq inproc PULL socket to 'inproc://rpc': "));
    }
    void TearDown() override {
        // The queue goes before the socket, so the wake-up endpoint stays bound for as long as the
        // queue exists.
        queue.reset();
        wake_ups.reset();
    }

    // The wake-ups received so far.
    int count_wake_ups() {
        int n = 0;
        // Stops at the first 100 ms without a wake-up. Frames are consumed as they are counted, so
        // a second call sees only those that came after the first.
        while (wake_ups.poll_in(100) > 0) {
            zeromq::msg_t frame;
            wake_ups.recv(frame);
            ++n;
        }
        return n;
    }

    zeromq::socket wake_ups;
};

// The last slots are a RequestEnd's: a request that could start can always end.
TEST_F(StalledWorkerTest, RingTakes1024AndWakesTheWorkerOnce) {
    // Fills the ring up to the slots kept for RequestEnd. From there a RequestStart gets status 8
    // while RequestEnds still fit, until they have used up the reserve too.
    for (uint64_t i = 0; i < Queue::RING_SIZE - Queue::REQUEST_END_ROOM; ++i)
        ASSERT_TRUE(send(PhpService::Notify_method_id, 1).ok()) << "envelope " << i;
    EXPECT_EQ(send(PhpService::RequestStart_method_id, 2).code, 8u);
    for (uint64_t i = 0; i < Queue::REQUEST_END_ROOM; ++i)
        ASSERT_TRUE(send(PhpService::RequestEnd_method_id, 1).ok()) << "end " << i;
    pallix::rpc::Status full = send(PhpService::RequestEnd_method_id, 1);
    EXPECT_EQ(full.code, 8u);
    EXPECT_EQ(full.message, "norv-rpc queue full");
    // RING_SIZE envelopes were taken but only one wake-up was sent: while the first is
    // outstanding, later envelopes add none.
    EXPECT_EQ(count_wake_ups(), 1);
}

// Events and uploads leave the last quarter of the ring to the request messages, and say so
// before anything is built.
TEST_F(StalledWorkerTest, EventsLeaveRoomForTheRequestMessages) {
    // The loop ends at the first refusal, so events holds exactly the number of events taken.
    uint64_t events = 0;
    while (send(EVENT, 1).ok())
        ++events;
    EXPECT_EQ(events, Queue::EVENT_RING_ROOM);
    // Both advance checks have to agree with what enqueue just did, even for a unit of one message
    // without upload bytes.
    EXPECT_FALSE(queue->room_for_events());
    EXPECT_FALSE(queue->begin_unit(1, 0));
    const uint32_t request_messages[] = {PhpService::RequestStart_method_id, PhpService::Notify_method_id,
                                         PhpService::RequestEnd_method_id};
    // Continues from the slots the events hold and rotates through the three request messages: i =
    // 768 gives 768 % 3 = 0, a RequestStart, and i = 770 gives 2, a RequestEnd.
    for (uint64_t i = events; i < Queue::RING_SIZE - Queue::REQUEST_END_ROOM; ++i)
        ASSERT_TRUE(send(request_messages[i % 3], 1).ok()) << "envelope " << i;
}

TEST_F(StalledWorkerTest, RefusesWhatIsNotAnAsynchronousCall) {
    struct Case {
        const char* name;
        pallix::wire::v1::Envelope envelope;
    };
    pallix::wire::v1::Envelope no_kind;
    pallix::wire::v1::Envelope ping;
    ping.mutable_ping();
    pallix::wire::v1::Envelope no_reference = envelope(PhpService::RequestStart_method_id, 1);
    // envelope() sets a local token; clearing the oneof leaves the call without any reference to
    // its request.
    no_reference.mutable_rpc_request()->clear_request_ref();
    pallix::wire::v1::Envelope daemon_id = envelope(PhpService::RequestStart_method_id, 1);
    // A call has to name its request by the local token; one that carries the daemon's ID is
    // refused as well.
    daemon_id.mutable_rpc_request()->set_daemon_request_id(1);
    Case cases[] = {{"no kind", no_kind},
                    {"not an RpcRequest", ping},
                    {"no request reference", no_reference},
                    {"daemon request ID", daemon_id}};
    for (Case& c : cases) {
        pallix::rpc::Status status = queue->enqueue(std::move(c.envelope), {});
        EXPECT_EQ(status.code, 9u) << c.name;
        EXPECT_EQ(status.message, "not a norv-rpc async call") << c.name;
    }
    // A refused envelope must not wake the worker. The RequestEnd below then yields one wake-up,
    // which shows that the zero here does not come from a dead endpoint.
    EXPECT_EQ(count_wake_ups(), 0);
    // The worker has never been woken: a request's end wakes it.
    EXPECT_TRUE(send(PhpService::RequestEnd_method_id, 1).ok());
    EXPECT_EQ(count_wake_ups(), 1);
}

// Uses the process-wide instance instead of the fixture's queue, so it binds the wake-up endpoint
// itself to keep the worker from draining the ring.
TEST_F(QueueTest, TeardownDropsWhatIsQueued) {
    zeromq::socket wake_ups(context, ZMQ_PULL);
    ASSERT_EQ(wake_ups.bind(Queue::WAKE_UP_ENDPOINT), 0);
    Queue* first = Queue::ensure_instance(settings(NO_DAEMON));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Queue::instance(), first);
    // Once an instance exists, ensure_instance() returns it even when the settings name another
    // daemon.
    EXPECT_EQ(Queue::ensure_instance(settings("tcp://127.0.0.1:1")), first);
    for (uint64_t i = 0; i < Queue::RING_SIZE - Queue::REQUEST_END_ROOM; ++i) {
        // The frames are moved into the queue, so each envelope needs a new set.
        pallix::transport::Frames frames;
        frames.emplace_back(std::string(100, 'x'));
        ASSERT_TRUE(first->enqueue(envelope(PhpService::Notify_method_id, 1), std::move(frames)).ok());
    }
    Queue::destroy_instance();
    EXPECT_EQ(Queue::instance(), nullptr);
    EXPECT_EQ(log.count(YLogger::INFO, "norv-rpc message queue finalized"), 1u);
    // Destroying an instance that is already gone does nothing: the count of the final log line
    // stays at 1.
    Queue::destroy_instance();
    EXPECT_EQ(log.count(YLogger::INFO, "norv-rpc message queue finalized"), 1u);
}

// A forked child inherits the queue without its worker: it finds none, and the parent's stays.
TEST_F(QueueTest, AForkedChildFindsNoQueue) {
    Queue* parent = Queue::ensure_instance(settings(NO_DAEMON));
    ASSERT_NE(parent, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit() skips destructors and exit handlers, so the child neither tears down the inherited
    // fixture nor reports test results. Its exit code carries the answer: 0 for no queue, 1 for
    // one found.
    if (child == 0)
        _exit(Queue::instance() == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Queue::instance(), parent);
}

TEST_F(QueueTest, MissingNamesLeaveTheQueueUninitialisedWithoutWorker) {
    struct Case {
        std::string host_name;
        std::string node_name;
        const char* error;
    } cases[] = {{"", NODE_NAME, "Failed to get host name"},
                 {HOST_NAME, "", "Failed to get node name"}};
    for (const Case& c : cases) {
        // Clears the lines of the previous case, so that the counts below belong to this one
        // alone.
        log.clear();
        Queue::Settings s = settings(NO_DAEMON);
        s.host_name = c.host_name;
        s.identity.node_name = c.node_name;
        Queue broken(std::move(s));
        EXPECT_FALSE(broken.initialised()) << c.error;
        EXPECT_EQ(log.count(YLogger::ERROR, c.error), 1u);
        // This debug line belongs to the set-up of the wake-up sockets; its absence shows that
        // construction stopped before that.
        EXPECT_EQ(log.count_prefix(YLogger::DEBUG, "creating zeromq inproc"), 0u) << c.error;
    }
}

TEST_F(QueueTest, TokensStartAtOne) {
    start_queue(NO_DAEMON);
    EXPECT_EQ(queue->next_token(), 1u);
    // The second call shows that the counter advances by one.
    EXPECT_EQ(queue->next_token(), 2u);
}

TEST_F(QueueTest, StartingTheWorkerKeepsTheCallersSignalMask) {
    sigset_t blocked, before, after;
    sigemptyset(&blocked);
    // One signal is blocked beforehand so that the mask is not a plain default: a constructor that
    // merely unblocked everything afterwards would be caught.
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // Overwrites the mask saved by the line above, so that before includes the blocked SIGUSR2. A
    // null set only reads the mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    start_queue(NO_DAEMON);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // Signal numbers start at 1 and NSIG is one past the highest, so the loop compares the whole
    // mask.
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
    queue.reset();
    // The mask belongs to the thread and outlives the test, so SIGUSR2 is unblocked for the tests
    // that follow.
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

}  // namespace
}  // namespace queue_test
