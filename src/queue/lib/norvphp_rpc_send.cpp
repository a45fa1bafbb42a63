#include "queue/lib/norvphp_rpc_send.h"

#include "YLogEpisode.h"
#include "YLogger.h"

namespace NorvPHP::rpc {

namespace {

// Used on the request thread only.
YLogEpisode refused_messages;

}  // namespace

bool note_send(const SendTexts& texts, const pallix::rpc::Status& status, const Queue& queue) {
    if (!status.ok()) {
        if (refused_messages.occurred())
            YLOG(YLogger::WARNING, fmt::runtime(texts.failure), status.message);
        return false;
    }
    if (!refused_messages.active() || !queue.drained())
        return true;
    YLOG(YLogger::WARNING, "Sending to the Pallix daemon resumed; {} messages were not sent", refused_messages.end());
    return true;
}

bool room_for_event(const SendTexts& texts, uint64_t messages) {
    Queue* queue = Queue::instance();
    if (queue == nullptr || !queue->initialised())
        return note_no_queue(texts);
    if (queue->room_for_events(messages))
        return true;
    for (uint64_t i = 0; i < messages; ++i)
        note_send(texts, {pallix::rpc::Status::RESOURCE_EXHAUSTED, "norv-rpc queue full"}, *queue);
    return false;
}

bool note_no_queue(const SendTexts& texts) {
    if (refused_messages.occurred())
        YLOG(YLogger::WARNING, "{}", texts.no_queue);
    return false;
}

}  // namespace NorvPHP::rpc
