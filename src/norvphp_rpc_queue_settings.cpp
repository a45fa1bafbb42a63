// The extension's side of the message queue: its settings come from the ini settings, the process
// globals and the engine this build is for.
#include "norvphp_globals.h"
#include "norvphp_ini.h"
#include "norvphp_rpc_queue.h"
#include "norvphp_version.h"
#include "php_engine.h"

namespace NorvPHP::rpc {

Queue* Queue::ensure_instance() {
    if (Queue* queue = instance())
        return queue;
    Settings settings;
    settings.context = Globals::rpc_zeromq_ctx();
    settings.daemon_uri = NORVPHP_G(daemon_uri) ? NORVPHP_G(daemon_uri) : "";
    settings.host_name = Globals::host_name().value_or("");
    settings.identity = process_identity();
    return ensure_instance(std::move(settings));
}

const Identity& process_identity() {
    static const Identity identity{Globals::node_name().value_or(""),
                                   {kVersionMajor, kVersionMinor, kVersionPatch},
                                   {PHP_MAJOR_VERSION, PHP_MINOR_VERSION, PHP_RELEASE_VERSION}};
    return identity;
}

}  // namespace NorvPHP::rpc
