#pragma once
// What every transport client of the extension shares: the configuration it starts from and the
// Login on each new connection. The process client (status function, job queue) and the queue
// worker's client both build on it.
#include <cstdint>
#include <string>

#include "pallix/rpc/Status.h"
#include "pallix/rpc/Version.h"
#include "pallix/rpc/v1/daemon.pb.h"
#include "pallix/transport/Client.h"
#include "pallix/zeromq.h"

namespace NorvPHP::rpc {

using pallix::rpc::Version;

// Who the process is towards the daemon; the extension fills it once from the engine.
struct Identity {
    std::string node_name;
    Version extension_version;
    Version php_version;
};

// The daemon's endpoint, the API version and the size limit, with the library's time-outs.
pallix::transport::ClientConfig client_config(const zeromq::ctx& context, const std::string& endpoint,
                                              const std::string& client_name);

// DaemonService Login on a connection being made: the extension's and the engine's versions and
// the node name. The answer is left for the caller to log.
pallix::rpc::Status login(pallix::transport::Client& client, const Identity& identity,
                          pallix::rpc::v1::LoginResponse& response);

// The process's identity, built once from the engine and the process globals (extension only).
const Identity& process_identity();

}  // namespace NorvPHP::rpc
