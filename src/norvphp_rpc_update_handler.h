#pragma once
// Receives the configuration that the daemon pushes to the queue worker's transport client.
// For now it follows the update hints and logs each pushed update; the configuration store
// that the updates are meant for is written elsewhere.
#include <cstdint>

#include "pallix/rpc/UpdateHandler.h"

namespace NorvPHP::rpc {

class UpdateHandler : public pallix::rpc::UpdateHandler {
public:
    void reset_connection() override;
    bool update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) override;
    void handle_update(const pallix::wire::v1::UpdateBatch& batch) override;

private:
    uint64_t last_hint_sequence_ = 0;
};

}  // namespace NorvPHP::rpc
