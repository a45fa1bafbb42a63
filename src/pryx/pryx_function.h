#pragma once
// The toolbar's wrapper of one engine function seen in a served request: its names for the
// callback maps and reports, and for a user function the call contexts of its traced calls.
// Call counts and times are the execution hook's (NorvPHP::CallStats), not the wrapper's.
#include <cstdint>
#include <deque>
#include <memory>

#include "NorvString.h"
#include "YTime.h"

namespace NorvPHP {
class ExecHandler;
class PhpFrame;
class PhpFunction;
struct CallStats;
}  // namespace NorvPHP

class PryxCallContext;

class PryxFunction {
public:
    explicit PryxFunction(NorvPHP::PhpFunction& function);
    virtual ~PryxFunction() = default;
    PryxFunction(const PryxFunction&) = delete;
    PryxFunction& operator=(const PryxFunction&) = delete;

    virtual void reset() {}
    virtual void enter(const NorvPHP::PhpFrame&) {}
    virtual void leave() {}
    // The innermost call context of a traced call, prepared; null when there is none.
    virtual PryxCallContext* callContext() const { return nullptr; }

    NorvPHP::PhpFunction& function() const { return function_; }
    bool internal() const { return internal_; }
    // The key of the callback maps: "Class::method", "function", "file:line" for a closure.
    const NorvString& identifier() const { return identifier_; }
    const NorvString& name() const { return name_; }
    const NorvString& class_name() const { return class_name_; }
    // The name in reports and logs ("{main}" for a file's top-level code).
    const NorvString& full_name() const { return full_name_; }

private:
    NorvPHP::PhpFunction& function_;
    bool internal_;
    NorvString identifier_;
    NorvString name_;
    NorvString class_name_;
    NorvString full_name_;
};

class PryxInternalFunction : public PryxFunction {
public:
    using PryxFunction::PryxFunction;
};

class PryxUserFunction : public PryxFunction {
public:
    explicit PryxUserFunction(NorvPHP::PhpFunction& function);
    ~PryxUserFunction() override;

    void reset() override;
    // A traced function pushes a call context per call.
    void enter(const NorvPHP::PhpFrame& frame) override;
    void leave() override;
    PryxCallContext* callContext() const override;

    void addTrace() { ++trace_count_; }
    void removeTrace();
    uint32_t traceCount() const { return trace_count_; }

    const NorvString& file() const { return file_; }
    uint32_t first_line() const { return first_line_; }
    uint32_t last_line() const { return last_line_; }

private:
    NorvString file_;
    uint32_t first_line_;
    uint32_t last_line_;
    uint32_t trace_count_ = 0;
    std::deque<std::unique_ptr<PryxCallContext>> call_contexts_;
};

// Keeps the time of the toolbar's callbacks out of every function's own time: pauses the own-time
// clock running now (the call's own in a recursion, else its caller's) and resumes only a clock it
// paused itself (a recursive call's clock that something else paused stays paused); a leave's
// caller, paused already, resumes from a clock read after the callbacks.
class PhpFunctionTimersSuspender {
public:
    explicit PhpFunctionTimersSuspender(NorvPHP::ExecHandler* exec);
    ~PhpFunctionTimersSuspender();
    PhpFunctionTimersSuspender(const PhpFunctionTimersSuspender&) = delete;
    PhpFunctionTimersSuspender& operator=(const PhpFunctionTimersSuspender&) = delete;

private:
    NorvPHP::ExecHandler* exec_;
    NorvPHP::CallStats* paused_ = nullptr;
};

// The inclusive and exclusive time of a function up to now, a call in progress included.
YTime::Timestamp inclusive_time_now(const NorvPHP::CallStats& stats, YTime::Timestamp now);
YTime::Timestamp exclusive_time_now(const NorvPHP::CallStats& stats, YTime::Timestamp now);
