#pragma once
// The one way a message is queued for the daemon on the request thread: request messages, code
// traces, monitoring events, toolbar reports. The queue refuses a message while it is full (or
// when the process has none); such a state lasts, so it is logged when it starts, with the first
// message's own text, and when it ends (once the ring has drained to a quarter, so that a ring at
// its bound does not start and end an episode at every message), with the number of messages
// lost meanwhile. An event that would be refused is not built: room_for_event() says so first.
//
//     rpc::send<php_v1::AsyncPhpServiceStub<rpc::Queue>>(texts, [&](auto& stub) {
//         return stub.Notify(token, message);
//     });
#include "queue/lib/norvphp_rpc_queue.h"
#include "pallix/rpc/Status.h"
#include "pallix/transport/AsyncClient.h"

namespace NorvPHP::rpc {

// How a sender names its message when the queue does not take it.
struct SendTexts {
    const char* no_queue;  // the whole line, for a process without a usable queue
    const char* failure;   // a format with one {} for the queue's reason
};

// Notes one attempt on the queue and logs what the rules above ask; true when the message was
// queued.
bool note_send(const SendTexts& texts, const pallix::rpc::Status& status, const Queue& queue);
// The same for a message that found no usable queue.
bool note_no_queue(const SendTexts& texts);
// Whether an event of that many messages finds room in the process's queue now; when not, it
// counts as refused, as a failed send would.
bool room_for_event(const SendTexts& texts, uint64_t messages = 1);

// Queues one message: call(stub) makes the call of a stub of type Stub bound to the process's
// queue and returns its status. True when the message was queued.
template <typename Stub, typename Call>
bool send(const SendTexts& texts, Call&& call) {
    Queue* queue = Queue::instance();
    if (queue == nullptr || !queue->initialised())
        return note_no_queue(texts);
    pallix::transport::AsyncClient<Queue> client(*queue);
    Stub stub(client);
    return note_send(texts, call(stub), *queue);
}

}  // namespace NorvPHP::rpc
