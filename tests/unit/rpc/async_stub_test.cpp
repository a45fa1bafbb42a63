/*
 * Checks the asynchronous PHP service stub with no socket involved: a stub call passes through an
 * AsyncClient into FakeQueue, which keeps the envelope and its frames at the same index and
 * returns a preset status. The first test reads the kept envelopes back field by field. The second
 * checks that the queue's status leaves the stub unchanged, and that a client built on a null
 * queue answers with a status of its own.
 */
#include <vector>

#include <gtest/gtest.h>

#include "pallix/rpc/php/v1/php.rpc.h"

namespace {

namespace php = pallix::rpc::php::v1;
using pallix::rpc::Status;

// Stands in for the process's message queue: keeps what it is given and answers a set status.
struct FakeQueue {
    Status answer;
    std::vector<pallix::wire::v1::Envelope> envelopes;
    std::vector<pallix::transport::Frames> frames;

    // Records before answering, so an envelope is kept even when the answer is a refusal. The
    // second test relies on this when it counts one envelope after a refused call.
    Status enqueue(pallix::wire::v1::Envelope&& envelope, pallix::transport::Frames&& f) {
        envelopes.push_back(std::move(envelope));
        frames.push_back(std::move(f));
        return answer;
    }
};

TEST(AsyncStub, WrapsEachCallIntoAnEnvelopeUnderTheToken) {
    FakeQueue queue;
    pallix::transport::AsyncClient<FakeQueue> client(queue);
    php::AsyncPhpServiceStub<FakeQueue> stub(client);

    php::NotifyRequest notify;
    // The explicit length 5 keeps the zero byte inside the string, and 0xff is not valid UTF-8, so
    // the comparison further down shows that the URL travels as raw bytes.
    notify.mutable_rinit_data()->mutable_request()->set_url(std::string("/a\xff\0b", 5));
    pallix::transport::Frames frames;
    frames.emplace_back("bulk");
    ASSERT_TRUE(stub.RequestStart(7, php::RequestStartRequest{}).ok());
    ASSERT_TRUE(stub.Notify(7, notify, std::move(frames)).ok());
    ASSERT_TRUE(stub.RequestEnd(8, php::RequestEndRequest{}).ok());

    ASSERT_EQ(queue.envelopes.size(), 3u);
    const uint32_t expected_ids[] = {php::PhpService::RequestStart_method_id, php::PhpService::Notify_method_id,
                                     php::PhpService::RequestEnd_method_id};
    // Lined up with the three calls above: two under token 7, then one under 8.
    const uint64_t expected_tokens[] = {7, 7, 8};
    for (size_t i = 0; i < 3; ++i) {
        const pallix::wire::v1::Envelope& e = queue.envelopes[i];
        ASSERT_EQ(e.kind_case(), pallix::wire::v1::Envelope::kRpcRequest);
        EXPECT_EQ(e.rpc_request().method_id(), expected_ids[i]);
        EXPECT_EQ(e.rpc_request().call_type(), 1u);
        ASSERT_EQ(e.rpc_request().request_ref_case(), pallix::wire::v1::RpcRequest::kLocalRequestToken);
        EXPECT_EQ(e.rpc_request().local_request_token(), expected_tokens[i]);
        EXPECT_EQ(e.call_id(), 0u);
    }
    php::NotifyRequest sent;
    ASSERT_TRUE(sent.ParseFromString(queue.envelopes[1].rpc_request().payload()));
    EXPECT_EQ(sent.rinit_data().request().url(), std::string("/a\xff\0b", 5));
    ASSERT_EQ(queue.frames[1].size(), 1u);
    EXPECT_EQ(queue.frames[1][0].view(), "bulk");
    EXPECT_TRUE(queue.frames[0].empty());
}

TEST(AsyncStub, PassesTheQueueStatusAndRefusesWithoutQueue) {
    FakeQueue queue;
    queue.answer = {8, "norv-rpc queue full"};
    pallix::transport::AsyncClient<FakeQueue> client(queue);
    php::AsyncPhpServiceStub<FakeQueue> stub(client);
    Status status = stub.RequestStart(1, {});
    EXPECT_EQ(status.code, 8u);
    EXPECT_EQ(status.message, "norv-rpc queue full");

    pallix::transport::AsyncClient<FakeQueue> none(nullptr);
    php::AsyncPhpServiceStub<FakeQueue> unbound(none);
    status = unbound.RequestEnd(1, {});
    EXPECT_EQ(status.code, 9u);
    EXPECT_EQ(status.message, "Client is not initialized");
    // The one envelope is from the first stub; the unbound one added nothing.
    EXPECT_EQ(queue.envelopes.size(), 1u);
}

}  // namespace
