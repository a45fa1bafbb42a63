#include "monitor/monitor_request.h"

#include "YLogger.h"
#include "monitor/monitor_environment.h"
#include "monitor/monitor_reporter.h"
#include "monitor_request_arginfo.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_global_slot.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "hooks/norvphp_php_frame.h"
#include "core/norvphp_request.h"
#include "core/norvphp_super_globals.h"

namespace Monitor {

namespace {

// Slots taken at MINIT: a PhpFunction's slot lends it its watch info; the process globals' slot
// holds the shared data.
int g_function_resource_id = -1;
NorvPHP::GlobalSlot<SharedData> g_shared_slot;

}  // namespace

bool FunctionView::is_internal() const { return function_.is_internal(); }

std::string_view FunctionView::ident() const { return function_.ident().view(); }

std::string_view FunctionView::full_name() const { return function_.full_name().view(); }

YTime::Timestamp FunctionView::execution_time() const {
    const NorvPHP::CallStats& stats = function_.stats;
    if (stats.running)
        return YTime::difference(YTime::monotonicClock(), stats.start_time);
    return stats.last_call_duration;
}

bool FrameCall::returned_false() const {
    zval* value = frame_.return_value();
    if (value == nullptr)
        return false;
    ZVAL_DEREF(value);
    return Z_TYPE_P(value) == IS_FALSE;
}

SharedData::SharedData(std::unique_ptr<Environment> environment)
    : environment_(std::move(environment)), rule_book_(*environment_, std::make_unique<Reporter>()) {}

std::shared_ptr<SharedData> SharedData::instance() {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    if (globals == nullptr)
        return nullptr;
    return g_shared_slot.get(*globals, [] {
        auto data = std::make_shared<SharedData>(make_process_environment());
        // A process that never received a configuration has no rules to load (and nothing to
        // warn about); the first configuration ID reloads at activation.
        if (data->environment_->config_id() != 0)
            data->rule_book().load_rules();
        return data;
    });
}

bool Request::enabled() { return NORVPHP_G(monitor.enable); }

bool Request::minit(int, int) {
    g_function_resource_id = NorvPHP::ExecHandler::get_php_function_resource_id();
    if (g_function_resource_id < 0) {
        YLOG(YLogger::ERROR, "Failed to obtain NorvPHP function resource ID");
        return false;
    }
    return g_shared_slot.take();
}

void Request::mshutdown(int, int) {}

bool Request::register_php(int type, int) { return NorvPHP::register_functions(ext_functions, type); }

Request::Request(NorvPHP::Request& request)
    : request_(request),
      token_(request.token()),
      shared_data_(SharedData::instance()) {}

Request::~Request() = default;

bool Request::activate() {
    // Without the process state (start-up left tracing off) monitoring stays inert.
    if (!shared_data_)
        return true;
    NorvPHP::ExecHandler& exec = *NorvPHP::ExecHandler::instance();
    RuleBook& rules = shared_data_->rule_book();
    const auto filter = [&rules](const NorvPHP::PhpFunction& function) {
        return rules.function_match(FunctionView(const_cast<NorvPHP::PhpFunction&>(function)));
    };
    exec.onFilterUserFunction(filter);
    exec.onFilterInternalFunction(filter);
    NorvPHP::ErrorHandler::instance()->onError([this](int type, const char* file, unsigned line, const char* message) {
        std::optional<std::string_view> file_name;
        std::optional<std::string_view> text;
        if (file != nullptr)
            file_name = file;
        if (message != nullptr)
            text = message;
        shared_data_->rule_book().eval_error(*this, type, file_name, line, text);
    });
    if (!rules.activate(*this))
        return false;
    if (rules.codetrace_actions())
        request_.expect_trace_requests();
    // Request, memory and error rules need no call of the request; function rules need the calls
    // of the functions they watch, and only those.
    if (rules.watches_functions())
        watch_functions(exec);
    return true;
}

void Request::watch_functions(NorvPHP::ExecHandler& exec) {
    const auto enter = [this](NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
        enterPhpFunction(frame, function);
    };
    const auto leave = [this](const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
        leavePhpFunction(frame, function);
    };
    exec.onSelectFunction([this](NorvPHP::PhpFunction& function) {
        const uint32_t mask = watch_mask(function);
        // Slow-execution rules read the execution time of the calls they watch.
        if (mask & WATCH_SLOW_EXEC)
            function.timed = true;
        return mask != 0;
    }, shared_data_->rule_book().watch_generation());
    exec.onEnterUserFunction(enter);
    exec.onLeaveUserFunction(leave);
    exec.onEnterInternalFunction(enter);
    exec.onLeaveInternalFunction(leave);
}

bool Request::rinit(int, int) {
    if (!activated() || !shared_data_)
        return true;
    const auto selection = static_cast<uint8_t>(NORVPHP_G(monitor.report_super_globals) & 0xff);
    // Reporting $_COOKIE also reports the cookies that the response changes; those are seen in
    // its Set-Cookie headers, so the response headers are followed too.
    uint8_t collectors = NorvPHP::COLLECT_SUPER_GLOBALS;
    if (selection & NorvPHP::SG_COOKIE)
        collectors |= NorvPHP::COLLECT_RESPONSE_HEADERS | NorvPHP::COLLECT_SUPER_GLOBAL_CHANGES;
    request_.init_collectors(collectors);
    if (NorvPHP::SuperGlobals* super_globals = request_.super_globals())
        super_globals->selection |= selection;
    return shared_data_->rule_book().rinit(*this);
}

void Request::rshutdown(int, int) {
    if (!activated() || !shared_data_)
        return;
    RuleBook& rules = shared_data_->rule_book();
    rules.eval_request(*this);
    rules.rshutdown(*this);
}

void Request::deactivate() {
    if (shared_data_)
        shared_data_->rule_book().reset();
}

WatchInfo& Request::watch_info(NorvPHP::PhpFunction& function) {
    if (void* lent = function.get_resource(g_function_resource_id))
        return *static_cast<WatchInfo*>(lent);
    // The owner lives as long as the function object: the process for an engine function that the
    // engine may cache, this request for user code and never-cache functions.
    auto& owners = NorvPHP::PhpFunction::outlives_request(function.type, function.fn_flags)
                       ? shared_data_->process_watch_infos()
                       : request_watch_infos_;
    owners.push_back(std::make_unique<WatchInfo>());
    function.set_resource(g_function_resource_id, owners.back().get());
    return *owners.back();
}

uint32_t Request::watch_mask(NorvPHP::PhpFunction& function) {
    WatchInfo& info = watch_info(function);
    const FunctionView view(function);
    const uint64_t computed = info.generation;
    // Computed again when the rules or their selection changed since the last call.
    const uint32_t mask = shared_data_->rule_book().watch_mask(info, view);
    if (info.generation != computed && mask != 0)
        YLOG(YLogger::DEBUG, "PHP {} function {} is watched for {}", kind_text(view), view.full_name(), mask);
    return mask;
}

// Functions that another feature observes reach here too: the mask says what this request's
// rules watch (the filtered flag of user code may predate the rules, as the opcode cache kept it).
void Request::enterPhpFunction(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
    if (!function.is_internal() && (watch_mask(function) & WATCH_FUNCTION_ERROR))
        frame.set(NorvPHP::PhpFrame::KEEP_LOCALS);
}

void Request::leavePhpFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
    const void* lent = function.get_resource(g_function_resource_id);
    if (lent == nullptr) {
        const FunctionView view(function);
        YLOG(YLogger::WARNING, "PHP {} function {} has no watch info", kind_text(view), view.full_name());
        return;
    }
    const WatchInfo& info = *static_cast<const WatchInfo*>(lent);
    if (info.mask == 0)
        return;
    shared_data_->rule_book().eval_function(*this, FrameCall(frame, function), info);
}

YTime::Timestamp Request::duration() const { return request_.duration(); }

uint64_t Request::memory_peak_usage() const { return request_.memory_peak_usage(); }

bool Request::request_trace() {
    NorvPHP::Tracer* trace = request_.tracer();
    if (trace == nullptr) {
        YLOG(YLogger::TRACE, "Requesting Code Trace, but Code Trace is disabled");
        return false;
    }
    trace_requested_ = trace->request_trace(NorvPHP::TraceReason::EVENT);
    return trace_requested_;
}

bool Request::store_event(std::string_view rule_name) {
    if (NorvPHP::Tracer* trace = request_.tracer())
        trace->user_event(rule_name);
    return true;
}

bool Request::custom_event(std::string_view name, std::string_view type, std::string_view text, int severity,
                           const zval* data) {
    if (!shared_data_ || !request_.tracing_enabled())
        return false;
    return shared_data_->rule_book().eval_custom_event(*this, name, type, text, severity, data);
}

}  // namespace Monitor

namespace {

std::string_view text_of(const zend_string* text) { return {ZSTR_VAL(text), ZSTR_LEN(text)}; }

// Both custom-event functions raise the event on the monitoring of the current request; data is
// null when the caller gave none.
void raise_custom_event(zval* return_value, std::string_view rule, const zend_string* type,
                        const zend_string* text, int severity, const zval* data) {
    NorvPHP::Request* request = NorvPHP::Request::current_or_warn();
    if (!request)
        RETURN_FALSE;
    Monitor::Request* monitor = request->feature<Monitor::Request>();
    if (!monitor) {
        YLOG(YLogger::WARNING, "No NorvPHP request instance");
        RETURN_FALSE;
    }
    RETURN_BOOL(monitor->custom_event(rule, text_of(type), text_of(text), severity, data));
}

}  // namespace

PHP_FUNCTION(monitor_custom_event) {
    NorvPHP::firewall(
        "monitor_custom_event",
        [&] {
            zend_string* event_type = nullptr;
            zend_string* text = nullptr;
            zval* user_data = nullptr;
            zend_long user_severity = -2;
            ZEND_PARSE_PARAMETERS_START(2, 4)
                Z_PARAM_STR(event_type)
                Z_PARAM_STR(text)
                Z_PARAM_OPTIONAL
                Z_PARAM_ZVAL(user_data)
                Z_PARAM_LONG(user_severity)
            ZEND_PARSE_PARAMETERS_END();
            raise_custom_event(return_value, "Custom Event", event_type, text,
                               static_cast<int>(user_severity), user_data);
        },
        [&] { RETVAL_FALSE; });
}

PHP_FUNCTION(monitor_custom_event_ex) {
    NorvPHP::firewall(
        "monitor_custom_event_ex",
        [&] {
            zend_string* event_type = nullptr;
            zend_string* text = nullptr;
            zend_string* rule_name = nullptr;
            zval* user_data = nullptr;
            ZEND_PARSE_PARAMETERS_START(3, 4)
                Z_PARAM_STR(event_type)
                Z_PARAM_STR(text)
                Z_PARAM_STR(rule_name)
                Z_PARAM_OPTIONAL
                Z_PARAM_ZVAL(user_data)
            ZEND_PARSE_PARAMETERS_END();
            raise_custom_event(return_value, text_of(rule_name), event_type, text, -2, user_data);
        },
        [&] { RETVAL_FALSE; });
}
