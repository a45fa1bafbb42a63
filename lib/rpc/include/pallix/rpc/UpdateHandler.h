#pragma once
// Receiver of the configuration updates that the daemon pushes on a client's connection.
// The client calls it on the thread of the client operation during which a push arrives.
#include <cstdint>

#include "pallix/wire/v1/wire.pb.h"

namespace pallix::rpc {

class UpdateHandler {
public:
    struct Hint {
        uint64_t sequence = 0;
        uint32_t flags = 0;
    };

    virtual ~UpdateHandler() = default;
    // The connection was reset (lost, or a new one made): sequences start again.
    virtual void reset_connection() = 0;
    // A hint of new updates. True asks the daemon for the updates after out.sequence;
    // the batch then reaches handle_update.
    virtual bool update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) = 0;
    virtual void handle_update(const pallix::wire::v1::UpdateBatch& batch) = 0;
};

}  // namespace pallix::rpc
