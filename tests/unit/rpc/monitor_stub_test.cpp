// The monitoring service's asynchronous stub: one envelope per event under the request token,
// addressed by the method id the registry gives for the method's name.
#include <vector>

#include <gtest/gtest.h>

#include "pallix/rpc/Registry.h"
#include "pallix/rpc/monitor/v1/monitor.rpc.h"

namespace {

namespace monitor = pallix::rpc::monitor::v1;

// Discards the frames and answers a default Status, which the test reads as ok.
struct RecordingQueue {
    std::vector<pallix::wire::v1::Envelope> envelopes;
    pallix::rpc::Status enqueue(pallix::wire::v1::Envelope&& envelope, pallix::transport::Frames&&) {
        envelopes.push_back(std::move(envelope));
        return {};
    }
};

TEST(MonitorStub, QueuesEachEventUnderItsTokenWithTheEventCaseKept) {
    RecordingQueue queue;
    pallix::transport::AsyncClient<RecordingQueue> client(queue);
    const monitor::AsyncMonitorServiceStub<RecordingQueue> stub(client);
    // Looked up by name at run time, so the stub's id and the id in each envelope are both held
    // against the registry. Zero is its answer for an unknown name, which would make those
    // comparisons meaningless.
    const uint32_t id = pallix::rpc::Registry::method_id_from_name("pallix.rpc.monitor.v1.MonitorService/Notify");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(stub.Notify_method_id(), id);

    monitor::NotifyRequest custom;
    custom.set_rule_name("Custom Event");
    custom.set_trace_requested(true);
    // Two raw bytes, the second not valid UTF-8, to show that the type is not restricted to text.
    custom.mutable_custom()->set_type(std::string("t\xff", 2));
    custom.mutable_custom()->set_severity(-2);
    // A null value still makes the data field present, and has_data() below checks that this
    // presence survives the round trip.
    custom.mutable_custom()->mutable_data()->set_null_value({});
    monitor::NotifyRequest memory;
    memory.set_rule_name("memory");
    // The largest 64-bit value would come back changed if it passed through a narrower or signed
    // type.
    memory.mutable_high_memory_usage()->set_peak_memory_usage(UINT64_MAX);
    ASSERT_TRUE(stub.Notify(41, custom).ok());
    ASSERT_TRUE(stub.Notify(42, memory).ok());

    ASSERT_EQ(queue.envelopes.size(), 2u);
    // Returns the parsed message so that the caller can check the fields of its own event. It uses
    // EXPECT because a failing ASSERT returns without a value, which a lambda returning a message
    // cannot do.
    const auto expect_sent = [&](size_t index, uint64_t token, monitor::NotifyRequest::DataCase data_case) {
        const auto& rpc = queue.envelopes[index].rpc_request();
        EXPECT_EQ(rpc.method_id(), id);
        EXPECT_EQ(rpc.local_request_token(), token);
        monitor::NotifyRequest sent;
        EXPECT_TRUE(sent.ParseFromString(rpc.payload()));
        EXPECT_EQ(sent.data_case(), data_case);
        return sent;
    };
    const auto first = expect_sent(0, 41, monitor::NotifyRequest::kCustom);
    EXPECT_EQ(first.custom().type(), std::string("t\xff", 2));
    EXPECT_TRUE(first.custom().has_data() && first.trace_requested());
    EXPECT_EQ(expect_sent(1, 42, monitor::NotifyRequest::kHighMemoryUsage).high_memory_usage().peak_memory_usage(),
              UINT64_MAX);
    // The event cases are fixed on the wire.
    EXPECT_EQ(monitor::NotifyRequest::kFunctionError, 5);
    EXPECT_EQ(monitor::NotifyRequest::kCustom, 10);
}

}  // namespace
