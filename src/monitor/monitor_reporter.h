#pragma once
// The event reports of fired monitoring rules: one MonitorService Notify per event, queued on the
// process's message queue under the request's local token. The first event of a request also has
// the core request report its data (RINIT DATA and RSHUTDOWN DATA).
#include <cstdint>

#include "monitor/lib/monitor_rulebook.h"

namespace pallix::rpc::php::v1 {
class Function;
class StackTrace;
}  // namespace pallix::rpc::php::v1

namespace NorvPHP {
class PhpFrame;
class StackTrace;
namespace rpc {
struct SendTexts;
}
}  // namespace NorvPHP

namespace Monitor {

class Reporter : public EventReporter {
public:
    bool activate(RequestContext& request) override;
    void reset() override {}
    // Has the core request report its data once per request; false when it could not.
    bool prepare(RequestContext& request);

    void function_error_event(const Rule& rule, RequestContext& request, const CallInfo& call) override;
    void slow_function_exec_event(const Rule& rule, RequestContext& request, const CallInfo& call) override;
    void php_error_event(const Rule& rule, RequestContext& request, int type, std::optional<std::string_view> file,
                         unsigned line, std::optional<std::string_view> message) override;
    void slow_request_event(const Rule& rule, RequestContext& request) override;
    void high_memory_usage_event(const Rule& rule, RequestContext& request) override;
    bool custom_event(const Rule& rule, RequestContext& request, std::optional<std::string_view> type,
                      std::optional<std::string_view> text, int severity, const _zval_struct* data) override;

    // The call's function: display name, arguments (sensitive ones wrapped) and the location of
    // the innermost user code from the frame outwards.
    static void add_function_data(pallix::rpc::php::v1::Function& out, const NorvPHP::PhpFrame& frame);
    // The trace's frames, innermost first, indexed from 0, without arguments.
    static void add_stack_trace(pallix::rpc::php::v1::StackTrace& out, const NorvPHP::StackTrace& trace);

private:
    static constexpr uint8_t DATA_SENT = 1;

    // Builds and queues one event, unless the queue has no room for it: then nothing of it is
    // built (no stack trace, no request data) and it is counted as refused. An event larger than
    // a message may be is refused too. True when the event was queued.
    template <typename Fill>
    bool send(const NorvPHP::rpc::SendTexts& texts, const Rule& rule, RequestContext& request, Fill&& fill);

    uint8_t flags_ = 0;
};

}  // namespace Monitor
