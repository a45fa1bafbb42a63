#pragma once
// The one pattern behind every generated service stub (protoc-gen-pallix writes the stubs
// from the services of proto/; each stub method is a call of one of these two functions).
#include <cstdint>
#include <string>
#include <utility>

#include <google/protobuf/message_lite.h>

#include "pallix/rpc/Status.h"
#include "pallix/transport/AsyncClient.h"
#include "pallix/transport/Client.h"
#include "pallix/wire/v1/wire.pb.h"

namespace pallix::transport::stub {

inline rpc::Status client_missing() { return {rpc::Status::INTERNAL, "Client is not initialized"}; }
inline rpc::Status method_missing() {
    return {rpc::Status::NOT_IMPLEMENTED, "Method is not implemented"};
}

// Blocking request and response through a transport client.
inline rpc::Status call(Client* client, uint32_t method_id,
                        const google::protobuf::MessageLite& request,
                        google::protobuf::MessageLite& response) {
    if (client == nullptr)
        return client_missing();
    if (method_id == 0)
        return method_missing();
    return client->call(method_id, request, response);
}

// Wraps a one-way call into an envelope under a local request token and queues it; never
// waits for an answer. The queue's status is returned unchanged.
template <typename Queue>
rpc::Status enqueue(const AsyncClient<Queue>* client, uint32_t method_id, uint64_t token,
                    const google::protobuf::MessageLite& request, Frames&& frames) {
    if (client == nullptr || client->queue() == nullptr)
        return client_missing();
    if (method_id == 0)
        return method_missing();
    std::string payload;
    if (!request.SerializeToString(&payload))
        return {rpc::Status::INTERNAL, "Failed to serialize request"};
    wire::v1::Envelope envelope;
    wire::v1::RpcRequest* rpc = envelope.mutable_rpc_request();
    rpc->set_method_id(method_id);
    rpc->set_payload(std::move(payload));
    rpc->set_local_request_token(token);
    rpc->set_call_type(wire::v1::RpcRequest::CALL_TYPE_NOTIFY);
    return client->enqueue(std::move(envelope), std::move(frames));
}

}  // namespace pallix::transport::stub
