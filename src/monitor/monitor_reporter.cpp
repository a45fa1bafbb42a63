/*
 * Turns a fired monitoring rule into one protobuf NotifyRequest and queues it for the daemon. The
 * event methods differ only in the lambda that fills their part of the message; send does the
 * rest: it checks for a queue with room, has prepare report the request's data, stamps time, rule
 * name and trace flag, runs the lambda, checks the size and hands the message to the RPC stub.
 * Call activate at the start of a request, because flags_ remembers across events whether the
 * request data went out. The count of oversized events is shared by the whole process and has no
 * lock, so events must come from the request thread.
 */
#include "monitor/monitor_reporter.h"

#include "YLogEpisode.h"
#include "YLogger.h"
#include "YTime.h"
#include "monitor/monitor_request.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "hooks/norvphp_php_frame.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "hooks/norvphp_stack_trace.h"
#include "hooks/norvphp_value_conversion.h"
#include "pallix/rpc/monitor/v1/monitor.pb.h"
#include "pallix/rpc/monitor/v1/monitor.rpc.h"

namespace Monitor {

namespace {

namespace monitor_v1 = pallix::rpc::monitor::v1;
namespace php_v1 = pallix::rpc::php::v1;

// Room for an event's envelope beside the event, within the message size limit.
constexpr size_t kEnvelopeRoom = 4096;
// Events in a row that fit before an episode of oversized events is said to end.
constexpr uint32_t kCalmEvents = 16;
// Events too large to send; request thread only.
YLogEpisode oversized_events;
using NorvPHP::rpc::SendTexts;

// One pair of log texts per event kind, so a log line tells which kind of event was lost. The
// first text serves a missing queue, the second a failed send, with {} as the place for the
// detail.
constexpr SendTexts kFunctionError{"Failed to send MON_FUNCTION_ERROR: no norv-rpc queue",
                                   "Failed to send MON_FUNCTION_ERROR: {}"};
constexpr SendTexts kSlowFunction{"Failed to send MON_SLOW_FUNCTION_EXEC: no norv-rpc queue",
                                  "Failed to send MON_SLOW_FUNCTION_EXEC: {}"};
constexpr SendTexts kPhpError{"Failed to send MON_PHP_ERROR: no norv-rpc queue", "Failed to send MON_PHP_ERROR: {}"};
constexpr SendTexts kSlowRequest{"Failed to send MON_SLOW_REQUEST: no norv-rpc queue",
                                 "Failed to send MON_SLOW_REQUEST: {}"};
constexpr SendTexts kHighMemory{"Failed to send MON_HIGH_MEMORY_USAGE: no norv-rpc queue",
                                "Failed to send MON_HIGH_MEMORY_USAGE: {}"};
constexpr SendTexts kCustomEvent{"Failed to send MON_CUSTOM_EVENT: no norv-rpc queue",
                                 "Failed to send MON_CUSTOM_EVENT: {}"};

// Seconds and nanoseconds of one sign, the nanoseconds within ±999,999,999.
void set_duration(google::protobuf::Duration& out, YTime::Timestamp time) {
    // Whole seconds move out of the nanoseconds first, and both operators truncate toward zero: 1
    // s and 1,500,000,000 ns become 2 s and 500,000,000 ns.
    int64_t sec = time.sec + time.nsec / 1000000000;
    int32_t nsec = time.nsec % 1000000000;
    // Mixed signs are settled by moving one second across: 2 s and -300,000,000 ns become 1 s and
    // 700,000,000 ns, while -1 s and 250,000,000 ns become 0 s and -750,000,000 ns. With zero
    // seconds the nanoseconds keep their own sign.
    if (nsec < 0 && sec > 0) {
        --sec;
        nsec += 1000000000;
    } else if (nsec > 0 && sec < 0) {
        ++sec;
        nsec -= 1000000000;
    }
    out.set_seconds(sec);
    out.set_nanos(nsec);
}

// The length is passed explicitly because a string_view need not end in a null byte; protobuf
// copies the text, so the view has to live only for this call.
void set_location(php_v1::SourceLocation& out, std::string_view file, uint32_t line) {
    out.set_file(file.data(), file.size());
    out.set_line(line);
}

// The function event's function and the stack trace from its frame.
template <typename Event>
void fill_function_event(Event& event, const FrameCall& call) {
    Reporter::add_function_data(*event.mutable_function(), call.frame());
    Reporter::add_stack_trace(*event.mutable_stack_trace(), NorvPHP::StackTrace(&call.frame(), false));
}

}  // namespace

// Clearing the flags here is what makes prepare report again for a new request, since reset does
// nothing.
bool Reporter::activate(RequestContext&) {
    flags_ = 0;
    return true;
}

bool Reporter::prepare(RequestContext& request) {
    if (flags_ & DATA_SENT)
        return true;
    if (!static_cast<Request&>(request).core().send_request_data())
        return false;
    // Set only after success, so a failed report is tried again at the request's next event.
    flags_ |= DATA_SENT;
    return true;
}

// The context must be a Monitor::Request, as the casts here and in prepare rely on it. The fill
// callback runs at most once and before send returns, so the callers' lambdas may capture their
// arguments by reference.
template <typename Fill>
bool Reporter::send(const SendTexts& texts, const Rule& rule, RequestContext& context, Fill&& fill) {
    NorvPHP::rpc::Queue* queue = NorvPHP::rpc::Queue::instance();
    if (queue == nullptr || !NorvPHP::rpc::room_for_event(texts) || !prepare(context))
        return false;
    const Request& request = static_cast<Request&>(context);
    monitor_v1::NotifyRequest message;
    // Read once, so that seconds and nanoseconds belong to the same instant.
    const YTime::Timestamp now = YTime::now();
    message.mutable_timestamp()->set_seconds(now.sec);
    message.mutable_timestamp()->set_nanos(now.nsec);
    message.set_rule_name(rule.name());
    // Carries the answer of the latest request_trace call, so a trace has to be asked for before
    // the event is sent.
    message.set_trace_requested(request.trace_requested());
    fill(message);
    // The daemon refuses a message beyond its limit: said here, where the caller can hear it.
    if (const size_t size = message.ByteSizeLong(); size + kEnvelopeRoom > queue->message_size_limit()) {
        // The room for the envelope counts against the limit: with a limit of 65,536 bytes, an
        // event of 61,440 still passes and one of 61,441 is refused.
        if (oversized_events.occurred())
            YLOG(YLogger::WARNING,
                 "Monitoring event of rule \"{}\" takes {} bytes, beyond the Pallix daemon's message size limit of {} "
                 "bytes; not sent (later ones are counted)",
                 rule.name(), size, queue->message_size_limit());
        return false;
    }
    // Only events that fit get this far; a nonzero count means the episode has just ended.
    if (const uint64_t count = oversized_events.calm_turn(kCalmEvents))
        YLOG(YLogger::WARNING, "Monitoring events fit the Pallix daemon's message size limit again; {} were not sent",
             count);
    pallix::transport::AsyncClient<NorvPHP::rpc::Queue> client(*queue);
    const monitor_v1::AsyncMonitorServiceStub<NorvPHP::rpc::Queue> stub(client);
    return NorvPHP::rpc::note_send(texts, stub.Notify(request.token(), message), *queue);
}

void Reporter::function_error_event(const Rule& rule, RequestContext& request, const CallInfo& call) {
    send(kFunctionError, rule, request, [&](monitor_v1::NotifyRequest& message) {
        // The call must be a FrameCall, which is what Request::leavePhpFunction hands to the rule
        // book; the frame is needed for the arguments and the stack trace.
        fill_function_event(*message.mutable_function_error(), static_cast<const FrameCall&>(call));
    });
}

void Reporter::slow_function_exec_event(const Rule& rule, RequestContext& request, const CallInfo& call) {
    send(kSlowFunction, rule, request, [&](monitor_v1::NotifyRequest& message) {
        monitor_v1::SlowFunctionExec& event = *message.mutable_slow_function_exec();
        fill_function_event(event, static_cast<const FrameCall&>(call));
        set_duration(*event.mutable_duration(), call.function().execution_time());
    });
}

void Reporter::php_error_event(const Rule& rule, RequestContext& request, int type,
                               std::optional<std::string_view> file, unsigned line,
                               std::optional<std::string_view> message_text) {
    // Checked before send, so without the execution hook neither the request data nor the event
    // goes out.
    NorvPHP::ExecHandler* exec = NorvPHP::ExecHandler::instance();
    if (exec == nullptr)
        return;
    send(kPhpError, rule, request, [&](monitor_v1::NotifyRequest& message) {
        php_v1::Error& error = *message.mutable_php_error()->mutable_error();
        error.mutable_type()->set_code(type);
        error.mutable_type()->set_name(NorvPHP::ErrorHandler::php_error_type_str(type));
        if (message_text)
            error.set_message(message_text->data(), message_text->size());
        // The line number means nothing without its file, so both are left out when no file is
        // known.
        if (file)
            set_location(*error.mutable_location(), *file, line);
        // No frame comes with a PHP error, so the trace is taken from the execution hook; without
        // one the event still goes out.
        if (std::unique_ptr<NorvPHP::StackTrace> trace = exec->stack_trace(false))
            add_stack_trace(*error.mutable_stack_trace(), *trace);
    });
}

void Reporter::slow_request_event(const Rule& rule, RequestContext& request) {
    send(kSlowRequest, rule, request, [&](monitor_v1::NotifyRequest& message) {
        set_duration(*message.mutable_slow_request()->mutable_duration(), request.duration());
    });
}

void Reporter::high_memory_usage_event(const Rule& rule, RequestContext& request) {
    send(kHighMemory, rule, request, [&](monitor_v1::NotifyRequest& message) {
        message.mutable_high_memory_usage()->set_peak_memory_usage(request.memory_peak_usage());
    });
}

// Unlike the other events, this one returns the outcome of send, which PHP code can receive as the
// result of its call. The severity is passed on unchanged, including the -2 that the PHP functions
// use when the caller gives none.
bool Reporter::custom_event(const Rule& rule, RequestContext& request, std::optional<std::string_view> type,
                            std::optional<std::string_view> text, int severity, const _zval_struct* data) {
    return send(kCustomEvent, rule, request, [&](monitor_v1::NotifyRequest& message) {
        monitor_v1::Custom& event = *message.mutable_custom();
        if (type)
            event.set_type(type->data(), type->size());
        if (text)
            event.set_text(text->data(), text->size());
        event.set_severity(severity);
        if (data != nullptr)
            NorvPHP::to_proto_zval(*event.mutable_data(), const_cast<zval*>(data));
    });
}

void Reporter::add_function_data(php_v1::Function& out, const NorvPHP::PhpFrame& frame) {
    const NorvString& name = frame.function().full_name();
    out.set_name(name.c_str(), name.size());
    ZVal args = frame.get_function_call_args(true);
    // Anything but an array leaves the arguments field unset.
    if (Z_TYPE_P(args.get()) == IS_ARRAY)
        NorvPHP::to_proto_norv_array(*out.mutable_arguments(), Z_ARRVAL_P(args.get()));
    // Where the nearest user code stands now: the function's own line, or its caller's for an
    // internal function. Read from the engine's frames, since the callers need not be observed.
    if (!frame.has(NorvPHP::PhpFrame::VALID))
        return;
    // Walks from the frame towards its callers, passing over entries without a function and
    // internal functions.
    for (const zend_execute_data* call = frame.execute_data(); call != nullptr; call = call->prev_execute_data) {
        if (call->func == nullptr || !ZEND_USER_CODE(call->func->type))
            continue;
        uint32_t line = 0;
        if (call->func->op_array.filename != nullptr && NorvPHP::line_of(*call, line))
            set_location(*out.mutable_location(),
                         {ZSTR_VAL(call->func->op_array.filename), ZSTR_LEN(call->func->op_array.filename)}, line);
        // The first user frame ends the search even when it gave no file or line; the location
        // then stays unset rather than naming a caller further out.
        break;
    }
}

void Reporter::add_stack_trace(php_v1::StackTrace& out, const NorvPHP::StackTrace& trace) {
    trace.to_protobuf(out);
}

}  // namespace Monitor
