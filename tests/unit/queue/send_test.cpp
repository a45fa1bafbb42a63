// The one send path of the request thread: a queue that refuses messages (full, or gone) is
// logged when the refusals start and when a message is taken again, never once per message.
#include <chrono>
#include <thread>

#include "queue/lib/norvphp_rpc_send.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "queue_fixture.h"

namespace queue_test {
namespace {

using Stub = pallix::rpc::php::v1::AsyncPhpServiceStub<Queue>;

constexpr NorvPHP::rpc::SendTexts TEXTS{"Failed to send TEST: no norv-rpc queue", "Failed to send TEST: {}"};

bool send_notify() {
    return NorvPHP::rpc::send<Stub>(TEXTS, [](Stub& stub) {
        return stub.Notify(1, pallix::rpc::php::v1::NotifyRequest());
    });
}

TEST_F(QueueTest, RefusedMessagesAreLoggedOncePerEpisodeWithTheirCount) {
    // A worker that cannot bind its wake-up endpoint never drains: the ring stays full.
    zeromq::socket wake_ups(context, ZMQ_PULL);
    ASSERT_EQ(wake_ups.bind(Queue::WAKE_UP_ENDPOINT), 0);
    ASSERT_NE(Queue::ensure_instance(settings("tcp://127.0.0.1:9")), nullptr);
    for (uint64_t i = 0; i < Queue::RING_SIZE - Queue::REQUEST_END_ROOM; ++i)
        ASSERT_TRUE(send_notify()) << "message " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(send_notify());
    // An event that finds no room is refused before it is built, in the same episode.
    EXPECT_FALSE(NorvPHP::rpc::room_for_event(TEXTS, 2));
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to send TEST: norv-rpc queue full"), 1u);

    // The same episode goes on without a queue.
    Queue::destroy_instance();
    EXPECT_FALSE(send_notify());
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Failed to send TEST"), 1u);

    wake_ups.reset();
    ASSERT_NE(Queue::ensure_instance(settings("tcp://127.0.0.1:9")), nullptr);
    // The episode ends only once nothing was refused for a while.
    EXPECT_TRUE(send_notify());
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Sending to the Pallix daemon resumed"), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(send_notify());
    EXPECT_EQ(log.count(YLogger::WARNING, "Sending to the Pallix daemon resumed; 6 messages were not sent"), 1u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Sending to the Pallix daemon resumed"), 1u);

    // A new episode is logged again.
    Queue::destroy_instance();
    EXPECT_FALSE(send_notify());
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to send TEST: no norv-rpc queue"), 1u);
    Queue::destroy_instance();
    ASSERT_NE(Queue::ensure_instance(settings("tcp://127.0.0.1:9")), nullptr);
    EXPECT_TRUE(send_notify());
    Queue::destroy_instance();
}

}  // namespace
}  // namespace queue_test
