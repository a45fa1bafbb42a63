#pragma once
// Receives the configuration that the daemon pushes to the queue worker's transport client and
// applies it to the configuration store when it is newer than what the process holds (CONF IDs
// compared by serial-number arithmetic, so that they may wrap around).
#include <cstdint>

#include "pallix/rpc/UpdateHandler.h"

namespace pallix::rpc::config::v1 {
class Values;
}

namespace NorvPHP::rpc {

class UpdateHandler : public pallix::rpc::UpdateHandler {
public:
    enum class Order { UP_TO_DATE, NEWER, OLDER };
    // Where the current CONF ID stands against the received one: d = current - received
    // (mod 2^32); 0 and 2^31 count as equal, 1 to 2^31 - 1 as current ahead.
    static Order compare(uint32_t current, uint32_t received);

    void reset_connection() override;
    bool update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) override;
    void handle_update(const pallix::wire::v1::UpdateBatch& batch) override;

private:
    static void apply(const pallix::rpc::config::v1::Values& values);

    uint64_t last_hint_sequence_ = 0;
};

}  // namespace NorvPHP::rpc
