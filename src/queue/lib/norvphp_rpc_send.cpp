#include "queue/lib/norvphp_rpc_send.h"

#include "YLogEpisode.h"
#include "YLogger.h"

namespace NorvPHP::rpc {

namespace {

// Used on the request thread only.
YLogEpisode refused_messages;

}  // namespace

bool note_send(const SendTexts& texts, const pallix::rpc::Status& status) {
    if (!status.ok()) {
        if (refused_messages.occurred())
            YLOG(YLogger::WARNING, fmt::runtime(texts.failure), status.message);
        return false;
    }
    if (const uint64_t lost = refused_messages.end(); lost != 0)
        YLOG(YLogger::WARNING, "Sending to the Pallix daemon resumed; {} messages were not sent", lost);
    return true;
}

bool note_no_queue(const SendTexts& texts) {
    if (refused_messages.occurred())
        YLOG(YLogger::WARNING, "{}", texts.no_queue);
    return false;
}

}  // namespace NorvPHP::rpc
