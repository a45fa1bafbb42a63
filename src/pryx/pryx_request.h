#pragma once
// The developer toolbar's state for one request. RINIT decides from the request's token whether
// the toolbar serves it; only then does it ask for the request's data, set the cookie, register
// its hooks on the execution and error hooks, and load the plugins, so a request without a
// granted token runs no toolbar code per call. During a served request it keeps a wrapper per
// called function and dispatches the plugins' enter and leave callbacks; RSHUTDOWN ends the
// plugins and sends PRYX_FUNCTIONS.
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/norvphp_contracts.h"
#include "core/norvphp_feature.h"
#include "hooks/norvphp_exec_handler.h"
#include "pryx/pryx_access_manager.h"
#include "pryx/pryx_error_handler.h"

namespace NorvPHP {
class PhpFrame;
class PhpFunction;
class Request;
}  // namespace NorvPHP

class PryxFunction;
class PryxPluginManager;

namespace Pryx::Sql {
class Queries;
}

// A toolbar callback; false asks to be removed from its list.
class PryxCallback {
public:
    virtual ~PryxCallback() = default;
    virtual bool operator()(std::shared_ptr<PryxFunction> function) = 0;
};

// The wrappers of the internal functions that live for the process, kept in a process globals'
// slot and shared by every toolbar request.
struct PryxSharedData {
    std::deque<std::shared_ptr<PryxFunction>> functions;  // a deque: the slots point at its elements
};

class PryxRequest : public NorvPHP::Feature, public NorvPHP::Toolbar {
public:
    // pallix.pryx.enable
    static bool enabled();
    // Takes the function and global resource slots and registers the plugin resource type; false
    // (logged) fails MINIT.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // pryx_enable(), pryx_disable(); the PryxPlugin class where tracing and the toolbar are on.
    static bool register_php(int type, int module_number);

    explicit PryxRequest(NorvPHP::Request& request);
    ~PryxRequest() override;

    bool rinit(int type, int module_number) override;
    void rshutdown(int type, int module_number) override;

    NorvPHP::Request& core() const { return request_; }
    uint64_t request_id() const { return request_id_; }
    // The token was granted (set once in RINIT).
    bool is_enabled() const { return enabled_; }
    // Granted, the core records this request, and its RSHUTDOWN has not run.
    bool enabled_for_request() const;
    // The granted token's text for RINIT DATA; null unless granted.
    const std::string* granted_token() const override;
    PryxPluginManager& plugin_manager() const { return *plugin_manager_; }

    void addEnterCallback(const std::string& name, const std::shared_ptr<PryxCallback>& callback);
    void addLeaveCallback(const std::string& name, const std::shared_ptr<PryxCallback>& callback);

    // The request's wrappers, then the process's (the PRYX_FUNCTIONS order).
    std::vector<std::shared_ptr<PryxFunction>> functions() const;
    // PRYX_FUNCTIONS.
    void reportRShutdown();

private:
    using CallbackMap = std::unordered_map<std::string, std::vector<std::weak_ptr<PryxCallback>>,
                                           NorvPHP::PhpStringHash, NorvPHP::PhpStringEqual>;

    void register_hooks();
    void enterUserFunction(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void leaveUserFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void returnUserFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) const;
    void enterInternalFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void leaveInternalFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) const;
    // The wrapper that the function's slot lends; null before its first enter in this request.
    std::shared_ptr<PryxFunction> wrapper_of(NorvPHP::PhpFunction& function) const;
    // The same, warned when missing (a leave or return without the enter of this request).
    std::shared_ptr<PryxFunction> registered_wrapper_of(NorvPHP::PhpFunction& function) const;
    std::shared_ptr<PryxFunction> createUserFunction(NorvPHP::PhpFunction& function);
    std::shared_ptr<PryxFunction> createInternalFunction(NorvPHP::PhpFunction& function);
    void callCallbacks(CallbackMap& map, const char* what, const std::shared_ptr<PryxFunction>& function);
    void processPendingCallbacks();
    void add_callback(CallbackMap& map, CallbackMap& pending, const char* what, const std::string& name,
                      const std::shared_ptr<PryxCallback>& callback);
    void reset();

    NorvPHP::Request& request_;
    uint64_t request_id_;
    std::unique_ptr<PryxPluginManager> plugin_manager_;
    std::shared_ptr<PryxSharedData> shared_;
    bool enabled_ = false;
    bool ended_ = false;  // RSHUTDOWN ran: the hooks stay quiet
    Pryx::ErrorHandler error_handler_;
    std::deque<std::shared_ptr<PryxFunction>> request_functions_;
    CallbackMap enter_callbacks_;
    CallbackMap leave_callbacks_;
    bool dispatching_ = false;
    CallbackMap pending_enter_callbacks_;
    CallbackMap pending_leave_callbacks_;
    PryxAccessManager access_manager_;
    // The SQL capture, made for a granted request (pallix.pryx.collect_sql) and gone at RSHUTDOWN.
    std::unique_ptr<Pryx::Sql::Queries> sql_;
};
