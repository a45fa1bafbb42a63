/*
 * Keeps a stack of call contexts for a traced user function and provides the clock handling around
 * callbacks. enter pushes a context and leave pops it, so under recursion the top one belongs to
 * the innermost call. The context's array is built when callContext is first asked for it, which
 * spares calls that nobody inspects. The suspender stops a function's own-time clock for its
 * scope, and the two time functions read totals while a call is still running.
 */
#include "pryx/pryx_function.h"

#include "YLogger.h"
#include "hooks/norvphp_exec_handler.h"
#include "hooks/norvphp_php_frame.h"
#include "hooks/norvphp_php_function.h"
#include "pryx/pryx_call_context.h"

PryxFunction::PryxFunction(NorvPHP::PhpFunction& function)
    : function_(function),
      internal_(function.is_internal()),
      identifier_(function.ident()),
      name_(function.name),
      class_name_(function.class_name),
      full_name_(function.full_name()) {}

PryxUserFunction::PryxUserFunction(NorvPHP::PhpFunction& function)
    : PryxFunction(function),
      file_(function.file_name),
      first_line_(function.line_start),
      last_line_(function.line_end) {}

// Defined here, where PryxCallContext is a complete type, as destroying the owned contexts
// requires.
PryxUserFunction::~PryxUserFunction() = default;

void PryxUserFunction::removeTrace() {
    if (trace_count_ == 0) {
        YLOG(YLogger::WARNING, "Removing a trace from PHP user function {} with trace count zero", full_name());
        return;
    }
    --trace_count_;
}

void PryxUserFunction::reset() {
    trace_count_ = 0;
    call_contexts_.clear();
}

void PryxUserFunction::enter(const NorvPHP::PhpFrame& frame) {
    if (trace_count_ > 0)
        call_contexts_.push_back(std::make_unique<PryxCallContext>(*this, frame));
}

void PryxUserFunction::leave() {
    if (trace_count_ == 0)
        return;
    // Happens when the function was entered with a trace count of zero and a trace was added
    // during the call.
    if (call_contexts_.empty()) {
        YLOG(YLogger::WARNING, "Leaving PHP user function {} without context", full_name());
        return;
    }
    call_contexts_.pop_back();
}

PryxCallContext* PryxUserFunction::callContext() const {
    if (call_contexts_.empty())
        return nullptr;
    PryxCallContext& context = *call_contexts_.back();
    if (!context.valid())
        return nullptr;
    if (context.prepared() || context.prepare())
        return &context;
    return nullptr;
}

PhpFunctionTimersSuspender::PhpFunctionTimersSuspender(NorvPHP::ExecHandler* exec) : exec_(exec) {
    NorvPHP::PhpFrame* frame = exec ? exec->top_frame() : nullptr;
    // Looks at the top frame and then its caller, and pauses the first clock found ticking. At
    // most one is paused, and none if both are stopped or already paused.
    for (int look = 0; look < 2 && frame != nullptr; ++look, frame = frame->parent()) {
        NorvPHP::CallStats& stats = frame->function().stats;
        if (stats.running && !stats.paused) {
            stats.pause(YTime::monotonicClock());
            paused_ = &stats;
            return;
        }
    }
}

PhpFunctionTimersSuspender::~PhpFunctionTimersSuspender() {
    if (paused_ != nullptr)
        paused_->resume(YTime::monotonicClock());
    // Reported even when no clock was paused. The resume comes first, and it needs the function's
    // stats to have outlived this object.
    if (exec_ != nullptr)
        exec_->callbacks_took_time();
}

YTime::Timestamp inclusive_time_now(const NorvPHP::CallStats& stats, YTime::Timestamp now) {
    if (!stats.running)
        return stats.inclusive_total;
    // With 3 s from finished calls, a start at 10 s and now at 12 s, the result is 5 s.
    return YTime::sum(stats.inclusive_total, YTime::difference(now, stats.start_time));
}

YTime::Timestamp exclusive_time_now(const NorvPHP::CallStats& stats, YTime::Timestamp now) {
    if (!stats.running)
        return stats.own_total;
    // With own_total 3 s, own_time 1 s, a resume at 11 s and now at 12 s, the result is 5 s; if
    // paused it is 4 s, since own_time already holds all that counts.
    YTime::Timestamp total = YTime::sum(stats.own_total, stats.own_time);
    if (!stats.paused)
        total = YTime::sum(total, YTime::difference(now, stats.resume_time));
    return total;
}
