#pragma once
// The client handle of the generated asynchronous stubs: it hands each call, an envelope
// and its extra frames, to a queue whose worker sends it later. The queue type provides
//     pallix::rpc::Status enqueue(pallix::wire::v1::Envelope&&, pallix::transport::Frames&&);
#include <concepts>

#include "pallix/rpc/Status.h"
#include "pallix/transport/Client.h"
#include "pallix/wire/v1/wire.pb.h"

namespace pallix::transport {

template <typename Queue>
concept EnvelopeQueue = requires(Queue& q, wire::v1::Envelope&& e, Frames&& f) {
    { q.enqueue(std::move(e), std::move(f)) } -> std::same_as<rpc::Status>;
};

template <typename Queue>
class AsyncClient {
public:
    explicit AsyncClient(Queue* queue) : queue_(queue) {}
    explicit AsyncClient(Queue& queue) : queue_(&queue) {}

    Queue* queue() const { return queue_; }

    rpc::Status enqueue(wire::v1::Envelope&& envelope, Frames&& frames) const
        requires EnvelopeQueue<Queue>
    {
        return queue_->enqueue(std::move(envelope), std::move(frames));
    }

private:
    Queue* queue_;
};

}  // namespace pallix::transport
