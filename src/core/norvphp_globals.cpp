#include "core/norvphp_globals.h"
#include "core/norvphp_super_globals.h"

#include <chrono>
#include <cstdlib>
#include <ranges>
#include <string_view>
#include <utility>

#include <zmq.h>

#include "pallix/zeromq.h"

#include "YLogger.h"
#include "YUtils.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "core/norvphp_version.h"
#include "queue/lib/norvphp_rpc_client.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/norvphp_rpc_queue_settings.h"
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
// Whether the module started before in this process: a server that restarts in place (Apache)
// starts it again there. The module is never unloaded, so this outlives the restart.
bool g_module_started = false;
// How long a restart's start-up waits for the workers of the previous start-up to end.
constexpr std::chrono::milliseconds kPreviousWorkersBound{100};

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

std::vector<std::unique_ptr<Hook>> create_hooks(Globals& globals, std::span<const HookType> types) {
    std::vector<std::unique_ptr<Hook>> hooks;
    hooks.reserve(types.size());
    for (const HookType& type : types)
        hooks.push_back(type.create(globals));
    return hooks;
}

// Module start-up of the hooks of one list (built from types), in its order.
bool start_hooks(std::span<const HookType> types, const std::vector<std::unique_ptr<Hook>>& hooks, int type,
                 int module_number) {
    for (size_t i = 0; i < hooks.size(); ++i) {
        if (!hooks[i]->minit(type, module_number)) {
            YLOG(YLogger::ERROR, "Module start-up of the {} failed", types[i].name);
            return false;
        }
    }
    return true;
}

void stop_hooks(const std::vector<std::unique_ptr<Hook>>& hooks, int type, int module_number) {
    for (const auto& hook : std::views::reverse(hooks))
        hook->mshutdown(type, module_number);
}

void destroy_hooks(std::vector<std::unique_ptr<Hook>>& hooks) {
    while (!hooks.empty())
        hooks.pop_back();
}

// The extension stays loaded across a server's restart in place, and with it the engine's library,
// which the server would otherwise unload and load again: the restart is then quicker than the
// end of the workers it signalled. A server that finds none of them ended when it is back may
// replace them only at its next maintenance pass (Apache's prefork: two seconds without a
// worker). Waiting here for them, within a bound, gives back the pace of a restart without it.
void wait_for_previous_workers() {
    const std::vector<pid_t> workers = YUtils::running_children();
    if (workers.empty())
        return;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<pid_t> left = YUtils::wait_for_end(workers, kPreviousWorkersBound);
    const auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (left.empty())
        YLOG(YLogger::INFO, "Restart: the {} worker processes of the previous start-up ended within {:.1f} ms",
             workers.size(), waited.count());
    else
        YLOG(YLogger::INFO, "Restart: {} of the {} worker processes of the previous start-up still run after {} ms; "
             "not waiting longer", left.size(), workers.size(), kPreviousWorkersBound.count());
}

}  // namespace

Globals::Globals()
    : process_hooks_(create_hooks(*this, process_hook_types())),
      engine_hooks_(create_hooks(*this, engine_hook_types())) {}

Globals::~Globals() {
    for (auto slot = resources_.rbegin(); slot != resources_.rend(); ++slot)
        slot->reset();
    request_.reset();
    destroy_hooks(engine_hooks_);
    destroy_hooks(process_hooks_);
    client_.reset();
}

// Every module start-up registers the PHP functions and classes, one road for all: the per-process
// hooks in their minit, then the features, also where tracing is off.
bool Globals::minit(int type, int module_number) {
    if (std::exchange(g_module_started, true))
        wait_for_previous_workers();
    g_next_global_resource_id = 0;
    if (isCliMode())
        YLOG(YLogger::INFO, "Detected PHP CLI Mode");

    if (!init_globals())
        return false;

    if (!create_zmq_ctx())
        return false;

    // The features' registrations read the switches as the tracing start-up leaves them.
    return start_hooks(process_hook_types(), process_hooks_, type, module_number) &&
           start_tracing(type, module_number) && features_register_php(type, module_number);
}

bool Globals::start_tracing(int type, int module_number) {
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
    return start_hooks(engine_hook_types(), engine_hooks_, type, module_number) &&
           Request::minit(type, module_number);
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
    rpc::Queue* queue = rpc::ensure_queue();
    if (queue == nullptr || !queue->initialised())
        return false;
    for (const auto& hook : engine_hooks_)
        if (!hook->activate())
            return false;
    const uint64_t token = queue->next_token();
    request_.reset();
    request_ = std::make_unique<Request>(*this, token);
    return request_->activate();
}

bool Globals::rinit(int type, int module_number) {
    for (const auto& hook : engine_hooks_)
        if (!hook->rinit(type, module_number))
            return false;
    return request_ ? request_->rinit(type, module_number) : true;
}

void Globals::rshutdown(int type, int module_number) {
    for (const auto& hook : std::views::reverse(engine_hooks_))
        hook->rshutdown(type, module_number);
    if (request_)
        request_->rshutdown(type, module_number);
    SuperGlobals::close_private_copies();
}

void Globals::deactivate() {
    if (request_) {
        request_->deactivate();
        request_.reset();
    }
    for (const auto& hook : std::views::reverse(engine_hooks_))
        hook->deactivate();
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
    // What the last requests queued goes out while the engine shuts down; the queue is joined
    // at the extension's shutdown. A child of a server that restarts must end soon: the server
    // replaces it only once it has gone.
    rpc::Queue::process_ending();
    if (NORVPHP_G(enabled)) {
        Request::mshutdown(type, module_number);
        stop_hooks(engine_hooks_, type, module_number);
    }
    stop_hooks(process_hooks_, type, module_number);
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
