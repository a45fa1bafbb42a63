#pragma once
// Monitoring's per-request object: it hangs the rule book on the execution and error hooks,
// keeps a watch mask per PHP function, evaluates the request rules at RSHUTDOWN, raises the
// custom events of its PHP functions and links fired rules to code tracing.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "YTime.h"
#include "monitor/lib/monitor_rulebook.h"
#include "core/norvphp_feature.h"

namespace NorvPHP {
class ExecHandler;
class PhpFrame;
class PhpFunction;
}  // namespace NorvPHP

namespace Monitor {

// The process's monitoring state, kept in a global resource slot of the process globals from the
// first monitoring request to the end of the process.
class SharedData {
public:
    explicit SharedData(std::unique_ptr<Environment> environment);
    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;

    // The process's shared data; created, with its rules loaded, on first use. Null without
    // process globals.
    static std::shared_ptr<SharedData> instance();

    RuleBook& rule_book() { return rule_book_; }
    // Watch infos of the engine functions that live as long as the process.
    std::vector<std::unique_ptr<WatchInfo>>& process_watch_infos() { return process_watch_infos_; }

private:
    std::unique_ptr<Environment> environment_;
    RuleBook rule_book_;
    std::vector<std::unique_ptr<WatchInfo>> process_watch_infos_;
};

// An engine function as the rules see it.
class FunctionView : public FunctionInfo {
public:
    explicit FunctionView(NorvPHP::PhpFunction& function) : function_(function) {}
    bool is_internal() const override;
    std::string_view ident() const override;
    std::string_view full_name() const override;
    YTime::Timestamp execution_time() const override;

private:
    NorvPHP::PhpFunction& function_;
};

// A returning call: its frame and its function.
class FrameCall : public CallInfo {
public:
    FrameCall(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function)
        : frame_(frame), function_(function) {}
    const FunctionInfo& function() const override { return function_; }
    bool returned_false() const override;
    const NorvPHP::PhpFrame& frame() const { return frame_; }

private:
    const NorvPHP::PhpFrame& frame_;
    FunctionView function_;
};

class Request : public NorvPHP::Feature, public RequestContext {
public:
    // pallix.monitor.enable
    static bool enabled();
    // Takes the function and global resource ids.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // monitor_custom_event(), monitor_custom_event_ex() and their norv_ aliases.
    static bool register_php(int type, int module_number);

    explicit Request(NorvPHP::Request& request);
    ~Request() override;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool activate() override;
    bool rinit(int type, int module_number) override;
    void rshutdown(int type, int module_number) override;
    void deactivate() override;

    // Raises the custom event of a rule; data is the caller's user value, null when none was
    // given. True when a rule fired.
    bool custom_event(std::string_view name, std::string_view type, std::string_view text,
                      int severity, const zval* data);

    void enterPhpFunction(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void leavePhpFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);

    // RequestContext
    // No application is named for a request: only rules for every application apply.
    int32_t app_id() const override { return -1; }
    YTime::Timestamp duration() const override;
    uint64_t memory_peak_usage() const override;
    bool request_trace() override;
    bool store_event(std::string_view rule_name) override;

    NorvPHP::Request& core() const { return request_; }
    uint64_t token() const { return token_; }
    bool trace_requested() const { return trace_requested_; }
    // The process's shared data; null only without process globals.
    SharedData* shared_data() const { return shared_data_.get(); }

private:
    // Registers the per-call work of function rules on the execution hook.
    void watch_functions(NorvPHP::ExecHandler& exec);
    // The function's watch info, created when it is first asked about.
    WatchInfo& watch_info(NorvPHP::PhpFunction& function);
    // The watch types of the request's rules for the function.
    uint32_t watch_mask(NorvPHP::PhpFunction& function);

    NorvPHP::Request& request_;
    uint64_t token_;
    bool trace_requested_ = false;
    std::shared_ptr<SharedData> shared_data_;
    std::vector<std::unique_ptr<WatchInfo>> request_watch_infos_;
};

}  // namespace Monitor
