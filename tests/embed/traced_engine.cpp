#include "traced_engine.h"

#include "harness.h"

namespace traced_engine {

test_support::DevdProcess& devd() {
    static test_support::DevdProcess daemon;
    return daemon;
}

}  // namespace traced_engine

void pallix_embed::configure(EngineOptions& options) {
    traced_engine::devd().start();
    options.sapi_name = "cli-server";
    options.ini = {{"pallix.daemon_uri", traced_engine::devd().endpoint()}, {"pallix.node_name", "embed-node"}};
}
