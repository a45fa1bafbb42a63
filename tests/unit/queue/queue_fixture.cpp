/*
 * Builds the envelopes and the queue the tests work with, and takes them down again. A test calls
 * start_queue() first, then fills the ring through send(), which wraps envelope(). Teardown covers
 * both the fixture's own queue and the process-wide instance.
 */
#include "queue_fixture.h"

#include <chrono>
#include <thread>

#include "pallix/rpc/php/v1/php.pb.h"

namespace queue_test {

pallix::wire::v1::Envelope envelope(uint32_t method_id, uint64_t token) {
    pallix::rpc::php::v1::RequestStartRequest request;
    // The token doubles as the timestamp's seconds: token 8 reads back as 1970-01-01T00:00:08Z,
    // which lets a test find its message in the daemon's record.
    request.mutable_timestamp()->set_seconds(static_cast<int64_t>(token));
    pallix::wire::v1::Envelope result;
    pallix::wire::v1::RpcRequest* rpc = result.mutable_rpc_request();
    rpc->set_method_id(method_id);
    rpc->set_payload(request.SerializeAsString());
    rpc->set_call_type(pallix::wire::v1::RpcRequest::CALL_TYPE_NOTIFY);
    rpc->set_local_request_token(token);
    return result;
}

QueueTest::QueueTest() {
    log.clear();
    context.create();
}

// Terminating a ZeroMQ context blocks until its sockets are closed, so both queues go first.
QueueTest::~QueueTest() {
    queue.reset();
    Queue::destroy_instance();
    context.terminate();
}

Queue::Settings QueueTest::settings(const std::string& daemon_uri) const {
    Queue::Settings result;
    result.context = context;
    result.daemon_uri = daemon_uri;
    result.host_name = HOST_NAME;
    result.identity.node_name = NODE_NAME;
    result.identity.extension_version = EXTENSION_VERSION;
    result.identity.php_version = PHP_VERSION;
    return result;
}

Queue& QueueTest::start_queue(const std::string& daemon_uri) {
    queue = std::make_unique<Queue>(settings(daemon_uri));
    return *queue;
}

pallix::rpc::Status QueueTest::send(uint32_t method_id, uint64_t token) {
    return queue->enqueue(envelope(method_id, token), {});
}

pallix::rpc::Status QueueTest::send_when_taken(uint32_t method_id, uint64_t token) {
    pallix::rpc::Status status;
    // Only status 8 is retried, and without a time limit, so this needs a worker that drains the
    // ring.
    while ((status = send(method_id, token)).code == 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
}

}  // namespace queue_test
