#pragma once
// The process globals: one object per PHP process that carries out every engine phase through the
// hook lists and the request, and the process-wide values computed once (host and node name,
// temporary directory, ZeroMQ context, SAPI checks).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/norvphp_hook.h"
#include "engine/php_engine.h"

namespace pallix::transport {
class Client;
}
namespace zeromq {
class ctx;
}

namespace NorvPHP {

class Request;

class Globals {
public:
    static constexpr int kGlobalResourceSlots = 16;

    Globals();
    ~Globals();
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // Engine phases, all on the request thread, in the engine's order.
    bool minit(int type, int module_number);
    bool pre_activate();
    bool activate();
    bool rinit(int type, int module_number);
    void rshutdown(int type, int module_number);
    void deactivate();
    // Destroys the current request without its phases (the failure path of activation).
    void drop_request() noexcept;
    void mshutdown(int type, int module_number);
    void done();
    // Runs after GSHUTDOWN has destroyed the process globals: it reaches no instance.
    static void shutdown(zend_extension* extension);

    // The process transport client (status function, job queue); null before the first request.
    pallix::transport::Client* client() const { return client_.get(); }
    // The current request; null between requests and where the request is not traced.
    Request* request() const { return request_.get(); }

    // The next free slot number, 0 to 15; -1 once all are taken.
    static int32_t get_global_resource_id();
    // The temporary directory, always ending with "/".
    static const std::string& tmpdir();
    static const std::optional<std::string>& host_name();
    // pallix.node_name when set and not empty, else the host name; fixed at the first call.
    static const std::optional<std::string>& node_name();
    // The process's ZeroMQ context: created by MINIT, and anew at the first use in a process
    // forked after MINIT.
    static const zeromq::ctx& rpc_zeromq_ctx();
    static bool isCliMode();
    static bool isSupportedSapi();
    static bool init_globals();

private:
    template <typename T>
    friend class GlobalSlot;
    // Process-wide slots in which features keep data across requests, each reached through its
    // typed GlobalSlot (core/norvphp_global_slot.h).
    std::array<std::shared_ptr<void>, kGlobalResourceSlots> resources_;

    // Where a tracing feature is on and the SAPI is supported: the configuration store, the
    // engine hooks and the features; elsewhere every tracing switch is turned off.
    bool start_tracing(int type, int module_number);
    // A process forked from the one that made the client inherits it; the client is the parent's
    // (its socket belongs to the parent's context) and is left alone there.
    void forget_inherited_client();

    std::unique_ptr<pallix::transport::Client> client_;
    pid_t client_pid_ = 0;
    // In the order of their lists; destroyed in the reverse order, the engine hooks first.
    std::vector<std::unique_ptr<Hook>> process_hooks_;
    std::vector<std::unique_ptr<Hook>> engine_hooks_;
    std::unique_ptr<Request> request_;
};

}  // namespace NorvPHP
