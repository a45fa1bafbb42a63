#include "core/norvphp_globals.h"
#include "core/norvphp_super_globals.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <zmq.h>

#include "YLogger.h"
#include "YUtils.h"
#include "jq/jq_connector.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "config/lib/norvphp_config.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_client.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "hooks/norvphp_sapi_handler.h"
#include "hooks/norvphp_sensitive.h"
#include "core/norvphp_version.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/v1/daemon.pb.h"
#include "pallix/transport/Client.h"

namespace NorvPHP {

namespace {

// Process-wide values, used from the request thread only.
uint64_t g_next_global_resource_id = 0;
// Created by MINIT; a process forked from the one that ran MINIT makes its own at first use
// (rpc_zeromq_ctx), leaving the inherited one alone.
zeromq::ctx g_zmq_ctx;
std::string g_tmpdir = "/tmp/";
std::optional<std::string> g_host_name;

constexpr std::string_view kSupportedSapis[] = {"apache2handler", "fpm-fcgi", "cli-server", "cgi-fcgi"};

std::string_view sapi_name() { return sapi_module.name ? sapi_module.name : ""; }

std::string with_trailing_slash(std::string path) {
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

// On-connect callback of the process transport client: the Login every client of the process
// makes; the answer is not used.
pallix::rpc::Status process_client_login(pallix::transport::Client& client) {
    pallix::rpc::v1::LoginResponse response;
    return rpc::login(client, rpc::process_identity(), response);
}

// Creates the process's context; a context inherited from the parent process is left to it.
bool create_zmq_ctx() {
    YLOG(YLogger::DEBUG, "Creating ZeroMQ context");
    g_zmq_ctx.create();
    if (g_zmq_ctx.handle() == nullptr) {
        YLOG(YLogger::ERROR, "Failed to create ZeroMQ context: {}", zmq_strerror(g_zmq_ctx.error()));
        return false;
    }
    YLOG(YLogger::INFO, "Created 0MQ context (norv-rpc API: {})", kRpcApiVersion);
    return true;
}

}  // namespace

Globals::Globals()
    : error_handler_(std::make_unique<ErrorHandler>(*this)),
      sapi_handler_(std::make_unique<SapiHandler>(*this)),
      exec_handler_(std::make_unique<ExecHandler>(*this)),
      sensitive_data_handler_(std::make_unique<SensitiveDataHandler>(*this)),
      jq_connector_handler_(std::make_unique<JQ::ConnectorHandler>(*this)) {}

Globals::~Globals() {
    for (auto slot = resources.rbegin(); slot != resources.rend(); ++slot)
        slot->reset();
    request_.reset();
    jq_connector_handler_.reset();
    sensitive_data_handler_.reset();
    exec_handler_.reset();
    sapi_handler_.reset();
    error_handler_.reset();
    client_.reset();
}

bool Globals::startup(zend_extension*) { return true; }

bool Globals::minit(int type, int module_number) {
    g_next_global_resource_id = 0;
    if (isCliMode())
        YLOG(YLogger::INFO, "Detected PHP CLI Mode");

    if (!init_globals())
        return false;

    if (!create_zmq_ctx())
        return false;

    if (NORVPHP_G(jobqueue.enable) && (isSupportedSapi() || isCliMode())) {
        if (!JQ::Connector::minit(type, module_number))
            return false;
    } else {
        YLOG(YLogger::BANNER, "Pallix Job Queue disabled for this SAPI");
        NORVPHP_G(jobqueue.enable) = false;
    }

    if (!NORVPHP_G(pryx.enable) && !NORVPHP_G(codetracing.enable) && !NORVPHP_G(monitor.enable)) {
        NORVPHP_G(enabled) = false;
        YLOG(YLogger::BANNER, "Pallix tracing disabled because all the tracing functions are disabled");
        return true;
    }
    if (!isSupportedSapi()) {
        YLOG(YLogger::BANNER, "Pallix tracing disabled for this SAPI");
        NORVPHP_G(enabled) = false;
        NORVPHP_G(pryx.enable) = false;
        NORVPHP_G(codetracing.enable) = false;
        NORVPHP_G(monitor.enable) = false;
        return true;
    }

    NORVPHP_G(enabled) = true;
    const char* cache_dir = NORVPHP_G(cache_dir);
    Config::minit(type, module_number, is_set(cache_dir) ? cache_dir : "");
    return start_hooks(type, module_number) && Request::minit(type, module_number);
}

bool Globals::start_hooks(int type, int module_number) {
    return error_handler_->minit(type, module_number) && sapi_handler_->minit(type, module_number) &&
           exec_handler_->minit(type, module_number) && sensitive_data_handler_->minit(type, module_number);
}

bool Globals::activate_hooks() {
    return error_handler_->activate() && sapi_handler_->activate() && exec_handler_->activate() &&
           sensitive_data_handler_->activate();
}

// Created at the first request, so that in a forking server each worker has its own.
bool Globals::pre_activate() {
    SuperGlobals::forget_private_copies();
    forget_inherited_client();
    if (client_)
        return true;
    pallix::transport::ClientConfig config = rpc::client_config(
        rpc_zeromq_ctx(), is_set(NORVPHP_G(daemon_uri)) ? NORVPHP_G(daemon_uri) : "", node_name().value_or(""));
    config.on_connect = {process_client_login};
    client_ = std::make_unique<pallix::transport::Client>(std::move(config));
    client_pid_ = YUtils::get_pid();
    YLOG(YLogger::INFO, "norv-rpc transport client created with endpoint {}", client_->config().endpoint);
    return true;
}

// Without an initialised message queue there is no request object: the request is not traced.
bool Globals::activate() {
    rpc::Queue* queue = rpc::Queue::ensure_instance();
    if (queue == nullptr || !queue->initialised())
        return false;
    if (!activate_hooks())
        return false;
    const uint64_t token = queue->next_token();
    request_.reset();
    request_ = std::make_unique<Request>(*this, token);
    return request_->activate();
}

bool Globals::rinit(int type, int module_number) {
    if (!error_handler_->rinit(type, module_number) || !sapi_handler_->rinit(type, module_number) ||
        !exec_handler_->rinit(type, module_number) || !sensitive_data_handler_->rinit(type, module_number))
        return false;
    return request_ ? request_->rinit(type, module_number) : true;
}

void Globals::rshutdown(int type, int module_number) {
    exec_handler_->end_all_fcalls();
    if (request_)
        request_->rshutdown(type, module_number);
    sensitive_data_handler_->rshutdown(type, module_number);
    exec_handler_->rshutdown(type, module_number);
    sapi_handler_->rshutdown(type, module_number);
    error_handler_->rshutdown(type, module_number);
    SuperGlobals::close_private_copies();
}

void Globals::deactivate() {
    if (request_) {
        request_->deactivate();
        request_.reset();
    }
    sensitive_data_handler_->deactivate();
    exec_handler_->deactivate();
    sapi_handler_->deactivate();
    error_handler_->deactivate();
}

void Globals::drop_request() noexcept { request_.reset(); }

void Globals::forget_inherited_client() {
    if (client_ && client_pid_ != YUtils::get_pid())
        static_cast<void>(client_.release());
}

void Globals::done() {
    forget_inherited_client();
    if (std::unique_ptr<pallix::transport::Client> client = std::move(client_)) {
        client->reset();
        client.reset();
        YLOG(YLogger::INFO, "norv-rpc transport client destroyed");
    }
}

void Globals::mshutdown(int type, int module_number) {
    if (NORVPHP_G(enabled)) {
        Request::mshutdown(type, module_number);
        sensitive_data_handler_->mshutdown(type, module_number);
        exec_handler_->mshutdown(type, module_number);
        sapi_handler_->mshutdown(type, module_number);
        error_handler_->mshutdown(type, module_number);
        Config::mshutdown(type, module_number);
    }
    if (NORVPHP_G(jobqueue.enable))
        JQ::Connector::mshutdown(type, module_number);
}

// The engine runs the extension shutdown after GSHUTDOWN, when the process globals and the hooks
// they own are gone; every hook therefore undoes its engine changes as it is destroyed, and
// nothing here reaches the instance.
void Globals::shutdown(zend_extension*) {
    // The queue's sockets must be closed before the context can terminate.
    rpc::Queue::destroy_instance();
    if (g_zmq_ctx.handle() == nullptr)
        return;
    YLOG(YLogger::DEBUG, "terminating ZeroMQ context");
    if (const int error = g_zmq_ctx.terminate()) {
        YLOG(YLogger::ERROR, "Failed to terminate ZeroMQ context: {}", zmq_strerror(error));
        return;
    }
    YLOG(YLogger::INFO, "Destroyed 0MQ context");
}

int32_t Globals::get_global_resource_id() {
    if (g_next_global_resource_id >= kGlobalResourceSlots)
        return -1;
    return static_cast<int32_t>(g_next_global_resource_id++);
}

const std::string& Globals::tmpdir() { return g_tmpdir; }

const std::optional<std::string>& Globals::host_name() { return g_host_name; }

const std::optional<std::string>& Globals::node_name() {
    static const std::optional<std::string> name = [] {
        std::optional<std::string> chosen =
            is_set(NORVPHP_G(node_name)) ? std::optional<std::string>(NORVPHP_G(node_name)) : g_host_name;
        YLOG(YLogger::DEBUG, "Using node name {}", chosen.value_or(""));
        return chosen;
    }();
    return name;
}

// In a process forked after MINIT (the workers of a server) the context held is the parent's:
// its I/O threads do not run here and its descriptors are shared, so the first use makes one of
// this process's own.
const zeromq::ctx& Globals::rpc_zeromq_ctx() {
    if (g_zmq_ctx.inherited())
        create_zmq_ctx();
    return g_zmq_ctx;
}

// Its first call chooses the log file, before any sink exists; MINIT logs the result.
bool Globals::isCliMode() {
    static const bool cli = sapi_name() == "cli";
    return cli;
}

bool Globals::isSupportedSapi() {
    static const bool supported = [] {
        YLOG(YLogger::INFO, "Checking SAPI {}", sapi_name());
        for (std::string_view name : kSupportedSapis)
            if (name == sapi_name())
                return true;
        return false;
    }();
    return supported;
}

bool Globals::init_globals() {
    const char* env_tmpdir = std::getenv("TMPDIR");
    if (is_set(NORVPHP_G(tmp_dir)))
        g_tmpdir = with_trailing_slash(NORVPHP_G(tmp_dir));
    else if (is_set(env_tmpdir))
        g_tmpdir = with_trailing_slash(env_tmpdir);
    else
        g_tmpdir = "/tmp/";
    YLOG(YLogger::DEBUG, "Using TMPDIR {}", g_tmpdir);

    std::string host = YUtils::getHostname();
    if (host.empty()) {
        YLOG(YLogger::ERROR, "Failed to get host name");
        return false;
    }
    g_host_name = std::move(host);
    YLOG(YLogger::DEBUG, "Using host name {}", *g_host_name);
    return true;
}

}  // namespace NorvPHP
