#include "queue/norvphp_rpc_queue_settings.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "config/lib/norvphp_rpc_update_handler.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_version.h"
#include "engine/php_engine.h"

namespace NorvPHP::rpc {

namespace {
// Room for the envelope and the largest additional data beside the trace's bytes.
constexpr uint64_t kUploadEnvelopeMargin = uint64_t{1} << 20;
}  // namespace

Queue* ensure_queue() {
    if (Queue* queue = Queue::instance())
        return queue;
    Queue::Settings settings;
    settings.context = Globals::rpc_zeromq_ctx();
    settings.daemon_uri = NORVPHP_G(daemon_uri) ? NORVPHP_G(daemon_uri) : "";
    settings.host_name = Globals::host_name().value_or("");
    settings.identity = process_identity();
    // A code-trace upload carries up to the whole trace buffer in one message: the worker takes
    // messages that large (the daemon announces its own bound, which may be smaller).
    const uint64_t trace_upload = static_cast<uint64_t>(std::max<zend_long>(NORVPHP_G(codetracing.buffer_size), 0)) +
                                  kUploadEnvelopeMargin;
    settings.size_limit = static_cast<uint32_t>(
        std::clamp<uint64_t>(trace_upload, pallix::transport::DEFAULT_SIZE_LIMIT, UINT32_MAX));
    settings.make_update_handler = [] { return std::make_unique<UpdateHandler>(); };
    return Queue::ensure_instance(std::move(settings));
}

const Identity& process_identity() {
    static const Identity identity{Globals::node_name().value_or(""),
                                   {kVersionMajor, kVersionMinor, kVersionPatch},
                                   {PHP_MAJOR_VERSION, PHP_MINOR_VERSION, PHP_RELEASE_VERSION}};
    return identity;
}

}  // namespace NorvPHP::rpc
