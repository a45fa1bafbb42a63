#pragma once
// The execution hook: the one place where features hang their per-call work. User code and
// internal functions are observed through the engine's observer API, and only the functions that
// a feature selects in the current request: every other call runs without any code of ours.
// Quiet unless the process globals hold a request with tracing enabled.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PhpStringHash.h"
#include "core/norvphp_hook.h"
#include "hooks/norvphp_php_frame.h"
#include <zend_observer.h>
#include "hooks/norvphp_php_function.h"

namespace NorvPHP {

class Globals;
class StackTrace;

// The open calls, innermost on top, built in place in reused blocks of 32: a frame never moves
// while it is on the stack.
class FrameStack {
public:
    static constexpr uint32_t kBucketSize = 32;

    FrameStack();
    ~FrameStack();
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;

    bool empty() const { return top_ == nullptr; }
    PhpFrame* top() const { return top_; }
    // Inline, as pop(): run on every observed call.
    PhpFrame& push(zend_execute_data& execute_data, PhpFunction& function, PhpFrame* parent) {
        if (used_ == kBucketSize) [[unlikely]]
            next_bucket();
        top_ = new (current_->places[used_]) PhpFrame(execute_data, function, parent);
        ++used_;
        return *top_;
    }
    void pop() {
        if (top_ == nullptr)
            return;
        if (used_ == 0) [[unlikely]] {
            current_ = current_->previous;
            used_ = kBucketSize;
        }
        top_->PhpFrame::~PhpFrame();  // the frame's own type: no virtual call
        --used_;
        if (used_ > 0)
            top_ = current_->at(used_ - 1);
        else
            top_ = current_->previous ? current_->previous->at(kBucketSize - 1) : nullptr;
    }
    void clear();

private:
    // Steps to the next bucket, made and linked when there is none yet.
    void next_bucket();

    struct Bucket {
        std::unique_ptr<Bucket> next;
        Bucket* previous = nullptr;
        alignas(PhpFrame) unsigned char places[kBucketSize][sizeof(PhpFrame)];

        PhpFrame* at(uint32_t index) { return std::launder(reinterpret_cast<PhpFrame*>(places[index])); }
    };

    std::unique_ptr<Bucket> first_;
    Bucket* current_;
    uint32_t used_ = 0;  // frames in the current bucket
    PhpFrame* top_ = nullptr;
};

class ExecHandler : public Hook, public HookInstance<ExecHandler> {
public:
    using FilterCallback = std::function<bool(const PhpFunction&)>;
    using SelectCallback = std::function<bool(PhpFunction&)>;
    using EnterCallback = std::function<void(PhpFrame&, PhpFunction&)>;
    using LeaveCallback = std::function<void(const PhpFrame&, PhpFunction&)>;

    explicit ExecHandler(Globals& globals);
    ~ExecHandler() override;
    ExecHandler(const ExecHandler&) = delete;
    ExecHandler& operator=(const ExecHandler&) = delete;

    // Slots 0 to 3 of PhpResourceStorage, one per call; -1 once all are taken.
    static int get_php_function_resource_id();

    bool minit(int type, int module_number) override;
    bool activate() override;
    bool rinit(int type, int module_number) override;
    // Ends every open call by force (leave callbacks run), before the features' RSHUTDOWN.
    void end_all_fcalls();
    void rshutdown(int, int) override { end_all_fcalls(); }
    void deactivate() override;
    void mshutdown(int type, int module_number) override;

    // Registration, per request: activation and deactivation empty every list.
    void onFilterUserFunction(FilterCallback callback);
    void onFilterInternalFunction(FilterCallback callback);
    void onEnterUserFunction(EnterCallback callback);
    void onReturnUserFunction(LeaveCallback callback);
    void onLeaveUserFunction(LeaveCallback callback);
    void onEnterInternalFunction(EnterCallback callback);
    void onLeaveInternalFunction(LeaveCallback callback);
    // Per full function name as the engine spells it ("strlen", "mysqli::prepare").
    void onEnterInternalFunction(std::string_view name, EnterCallback callback);
    void onLeaveInternalFunction(std::string_view name, LeaveCallback callback);
    // Which functions the callbacks are for. The engine asks once per function and request, at
    // its first call; a function that no selector (and no per-name callback) wants runs
    // unobserved for the rest of the request. Without any selector every function is observed.
    // A selector may mark the function timed (PhpFunction::timed). Callbacks and selectors
    // registered after a function's first call of the request do not change its answer.
    // A selector whose answers stay the same for as long as its epoch (never 0) does lets the
    // hook remember, across requests, the functions (of the opcode cache, and internal functions
    // without a callback by name) that no selector wants:
    // while every selector of a request has the epochs of the one that remembered, such a
    // function is not even asked about. Epoch 0: the answers may change any time.
    void onSelectFunction(SelectCallback callback, uint64_t epoch = 0);

    PhpFrame* top_frame() const { return stack_->top(); }
    // Callbacks that ran code of their own (a plugin's PHP callables) say so: the leave in
    // progress then resumes the caller from a clock read after them, so that their time is no
    // function's own time.
    void callbacks_took_time() { callbacks_took_time_ = true; }
    // The open calls, from the engine's current call (the top frame once no engine call runs);
    // null when none is open.
    std::unique_ptr<StackTrace> stack_trace(bool with_args) const;
    // Ends the calls above function's frame (all calls when function is null); true when frames
    // remain.
    bool end_pending_fcalls(const PhpFunction* function);

    // Filters.
    void reset_user_function_filters();
    void reset_internal_function_filters();
    void filterInternalFunctions();
    bool isInternalFunctionFiltered(const PhpFunction& function) const;
    void op_array_handler(zend_op_array* op_array);
    void op_array_persist(zend_op_array* op_array);

    // Engine entry points.
    static zend_observer_fcall_handlers observer_fcall_init(zend_execute_data* execute_data);
    static void observer_begin(zend_execute_data* execute_data);
    static void observer_end(zend_execute_data* execute_data, zval* return_value);
    static void internal_begin(zend_execute_data* execute_data);
    static void internal_end(zend_execute_data* execute_data, zval* return_value);
    static void fiber_switch(zend_fiber_context* from, zend_fiber_context* to);
    static void fiber_destroy(zend_fiber_context* fiber);

private:
    template <typename Callback>
    using NameMap = std::unordered_map<std::string, std::vector<Callback>, PhpStringHash, PhpStringEqual>;
    // A request-owned object of an internal function that must not be cached in the engine.
    struct RequestOwned {
        const zend_function* function;
        PhpFunction* object;
    };

    bool quiet() const;
    // The observer's answer for the function of execute_data: true when a feature wants it.
    bool selects(zend_execute_data* execute_data);
    // True when the function's last answer was no and still holds: every selector of this
    // request has the epochs it was given under.
    bool remembered_unselected(const zend_function* function) const;
    PhpFrame* enterUserFunction(zend_execute_data* execute_data);
    // Runs the return callbacks, then leaves the call.
    void returnAndLeaveUserFunction(zend_execute_data* execute_data, zval* return_value);
    // Leaves the user call whose frame is on top: statistics stopped, leave callbacks, popped.
    void leave_top_user_frame(PhpFunction& function, zval* return_value);
    // A call that the engine ends without its return (the end of a request after a bailout).
    void endFunctionByForce(zend_execute_data* execute_data);
    // Ends the top frame by force: VALID clear, leave callbacks, popped.
    void end_top_frame();
    bool enterInternalFunction(zend_execute_data* execute_data);
    void leaveInternalFunction(zend_execute_data* execute_data, zval* return_value);
    PhpFrame& push(zend_execute_data* execute_data, PhpFunction& function);
    // Finds the frame of function on the stack, ending the calls above it; false when it is not
    // there.
    bool reach_frame_of(PhpFunction& function);
    // reach_frame_of when another frame is on top or none is.
    bool reach_frame_below(PhpFunction& function);
    // The object of a returning (or leaving) user call whose frame is then on top; null when the
    // call was not entered or has no frame.
    PhpFunction* user_frame_on_top(zend_execute_data* execute_data, bool returning);
    // The clock reading of an entry: pauses the caller, starts the callee (when either is timed).
    void start_call(PhpFrame& frame);
    // The clock reading of a leave, when the callee or its caller is timed: stops the callee; {}
    // otherwise.
    YTime::Timestamp stop_call(PhpFunction& function);
    // Pops the top frame; the leave's reading resumes the caller, or a new one when callbacks
    // took time.
    void pop_and_resume(YTime::Timestamp time);
    void call_enter_internal_function_call_backs(PhpFrame& frame, PhpFunction& function);
    void call_leave_internal_function_call_backs(const PhpFrame& frame, PhpFunction& function);
    PhpFunction* user_function(zend_execute_data* execute_data, bool create);
    [[gnu::noinline]] PhpFunction* new_user_function(zend_function& function);
    PhpFunction* internal_function(zend_function* function, bool create);
    std::unique_ptr<PhpFunction> judged_internal_function(const zend_function& function) const;
    PhpFunction* get_internal_function_from_ht(zend_function* function, bool create);
    void registered();
    void reset();

    Globals& globals_;
    std::vector<std::unique_ptr<PhpFunction>> request_functions_;
    std::vector<RequestOwned> uncached_internal_;
    std::vector<FilterCallback> user_filters_;
    std::vector<FilterCallback> internal_filters_;
    std::vector<SelectCallback> selectors_;
    std::vector<uint64_t> selector_epochs_;  // one per selector, in registration order
    // Every selector has an epoch: the remembered unselected functions answer for this request.
    bool remembers_unselected_ = false;
    std::vector<EnterCallback> enter_user_;
    std::vector<LeaveCallback> return_user_;
    std::vector<LeaveCallback> leave_user_;
    std::vector<EnterCallback> enter_internal_;
    NameMap<EnterCallback> enter_internal_by_name_;
    std::vector<LeaveCallback> leave_internal_;
    NameMap<LeaveCallback> leave_internal_by_name_;
    bool internal_filters_evaluated_ = false;
    bool user_filter_reset_requested_ = false;
    FrameStack main_stack_;
    // Open calls of suspended fibers, by fiber; stack_ is the one of the running code.
    std::unordered_map<zend_fiber_context*, std::unique_ptr<FrameStack>> fiber_stacks_;
    FrameStack* stack_ = &main_stack_;
    bool bailout_ = false;
    bool callbacks_took_time_ = false;
};

}  // namespace NorvPHP
