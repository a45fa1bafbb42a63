#pragma once
// What tests reach inside the message queue past enqueue(): the ring's producer side. Meant for
// a queue whose worker is held back (it could not bind its wake-up endpoint), so that the ring
// only fills.
#include <cstdint>
#include <utility>

#include "queue/lib/norvphp_rpc_queue.h"

namespace NorvPHP::rpc {

struct QueueTestAccess {
    // Puts the element into the ring as enqueue does, but sends no wake-up.
    static void push_without_wake_up(Queue& queue, QueuedElement&& element) {
        queue.push({element.envelope.release_rpc_request(), std::move(element.frames), element.token, element.unit,
                    element.unit_size, element.unit_bytes});
    }
    // Free slots of the ring.
    static uint64_t ring_room(const Queue& queue) {
        return Queue::RING_SIZE - (queue.head_.load(std::memory_order_acquire) - queue.tail_.load(std::memory_order_acquire));
    }
    // The call put into the ring last; the ring must not be empty.
    static const pallix::wire::v1::RpcRequest& last_pushed(const Queue& queue) {
        return *queue.ring_[(queue.head_.load(std::memory_order_acquire) - 1) & (Queue::RING_SIZE - 1)].slot.request;
    }
};

}  // namespace NorvPHP::rpc
