/*
 * Prepares a transport client's starting configuration and logs a connection in to the daemon. The
 * configuration is returned by value, so a caller such as the queue worker sets its own time-outs
 * and callbacks on it before constructing the client. login is then run from the connect callback,
 * and its status tells whether the connection may be used.
 */
#include "queue/lib/norvphp_rpc_client.h"

#include <fmt/format.h>

#include "YLogger.h"
#include "pallix/rpc/v1/daemon.rpc.h"
#include "pallix/transport/Stub.h"

namespace NorvPHP::rpc {

pallix::transport::ClientConfig client_config(const zeromq::ctx& context, const std::string& endpoint,
                                              const std::string& client_name) {
    pallix::transport::ClientConfig config;
    config.context = context;
    config.client_name = client_name;
    config.endpoint = endpoint;
    config.api_versions = {pallix::transport::API_VERSION};
    config.size_limit = pallix::transport::DEFAULT_SIZE_LIMIT;
    return config;
}

pallix::rpc::Status login(pallix::transport::Client& client, const Identity& identity,
                          pallix::rpc::v1::LoginResponse& response) {
    const Version& ext = identity.extension_version;
    pallix::rpc::v1::LoginRequest request;
    pallix::rpc::fill_version_info(*request.mutable_extension_version(), ext);
    pallix::rpc::fill_version_info(*request.mutable_php_version(), identity.php_version);
    request.set_node_name(identity.node_name);
    YLOG(YLogger::DEBUG, "logging in to the daemon with version {} and node name '{}'",
         fmt::format("{}.{}.{}", ext.major, ext.minor, ext.patch), identity.node_name);
    const uint32_t login_id = pallix::rpc::v1::DaemonServiceIds::get().Login;
    // An id of 0 stands for a method that is not available; login then fails without sending a
    // request, and response stays as the caller passed it.
    if (login_id == 0)
        return pallix::transport::stub::method_missing();
    return client.pre_call(login_id, request, response);
}

}  // namespace NorvPHP::rpc
