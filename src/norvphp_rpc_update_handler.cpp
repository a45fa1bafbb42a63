/*
 * Remembers which update the daemon last announced, asks for newer ones and logs the configuration
 * in the batches that arrive. The sequence of the last hint is the one piece of state, and a
 * connection reset sets it back to zero.
 */
#include "norvphp_rpc_update_handler.h"

#include "YLogger.h"
#include "pallix/rpc/config/v1/config.pb.h"

namespace NorvPHP::rpc {

void UpdateHandler::reset_connection() {
    last_hint_sequence_ = 0;
}

// Asks for the updates after the last hint seen when the daemon announces newer ones that can
// be fetched (flag bit 0).
bool UpdateHandler::update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) {
    const uint64_t previous = last_hint_sequence_;
    last_hint_sequence_ = hint.sequence();
    // With 5 remembered, a hint of 8 with bit 0 set returns true and out.sequence 5; the same hint
    // again returns false, since 8 is not below 8.
    if (previous < hint.sequence() && (hint.flags() & 1) != 0) {
        out.sequence = previous;
        out.flags = hint.flags();
        return true;
    }
    return false;
}

void UpdateHandler::handle_update(const pallix::wire::v1::UpdateBatch& batch) {
    for (const pallix::wire::v1::Update& update : batch.updates()) {
        if (!update.has_payload())
            continue;
        pallix::rpc::config::v1::Values values;
        if (!values.ParseFromString(update.payload())) {
            YLOG(YLogger::WARNING, "Failed to parse pallix::rpc::config::v1::Values message");
            continue;
        }
        YLOG(YLogger::DEBUG, "received configuration update: CONF ID {}, {} namespaces",
             values.conf_id(), values.namespaces_size());
    }
}

}  // namespace NorvPHP::rpc
