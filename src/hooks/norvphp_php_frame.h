#pragma once
// One executing call as the execution hook sees it, and a call's arguments as an owned array.
#include <cstdint>
#include <iterator>

#include "ZVal.h"
#include "hooks/norvphp_php_function.h"
#include "hooks/norvphp_sensitive.h"

namespace NorvPHP {

// The line of the opline at which a call of user code stands, when it lies within the function's
// opcodes (a missing opline, null, lies below every op array).
inline bool line_of(const zend_execute_data& call, uint32_t& line) {
    const zend_op* opline = call.opline;
    const zend_op_array& op_array = call.func->op_array;
    const auto within = [&op_array](const zend_op* op) {
        // A missing opline (null) lies below every op array.
        return op >= op_array.opcodes && op < op_array.opcodes + op_array.last;
    };
    if (!within(opline)) [[unlikely]] {
        const zend_op* const exception_op = EG(exception_op);
        if (opline < exception_op || opline >= exception_op + std::size(EG(exception_op)) ||
            !within(EG(opline_before_exception)))
            return false;
        opline = EG(opline_before_exception);
    }
    line = opline->lineno;
    return true;
}

class PhpFrame : public PhpResourceStorage {
public:
    enum Flag : uint8_t {
        VALID = 1,        // live call, execute data usable; cleared by a forced end
        KEEP_LOCALS = 2,  // set by an enter callback: keep locals and return value (user code)
        USER_CODE = 4,
        CALL_CODE = 8,  // top-level code of a file or of eval
        CALL_TOP = 16,
    };

    // Inline, as update(): the execution hook builds a frame on every observed call.
    PhpFrame(zend_execute_data& execute_data, PhpFunction& function, PhpFrame* parent)
        : function_(&function), parent_(parent), execute_data_(&execute_data) {
        flags_ = VALID;
        if (!function.is_internal()) {
            flags_ |= USER_CODE;
            if (!line_from_opline(line_)) [[unlikely]]
                line_from_function_start();
        }
        const uint32_t call_info = ZEND_CALL_INFO(&execute_data);
        if (call_info & ZEND_CALL_CODE)
            flags_ |= CALL_CODE;
        if (call_info & ZEND_CALL_TOP)
            flags_ |= CALL_TOP;
        if (Z_TYPE(execute_data.This) == IS_OBJECT && Z_OBJ(execute_data.This) != nullptr)
            this_ = &execute_data.This;
    }
    ~PhpFrame() override = default;

    // Refreshes the line from the current opline (user code with execute data only).
    void update() {
        if (execute_data_ != nullptr && has(USER_CODE))
            line_from_opline(line_);
    }
    void add_rval(zval* return_value) { return_value_ = return_value; }
    // A new array of the call's arguments (a list), sensitive ones wrapped; empty for a frame
    // that is not valid, top-level code or a call without arguments.
    ZVal get_function_call_args(bool deref) const;
    // Calls visit(zval* arg, bool sensitive) for each argument of the call, in order, without
    // copying; a missing argument is visited as undefined. Nothing for the frames that
    // get_function_call_args gives no arguments.
    template <typename Visit>
    void for_each_call_arg(bool deref, Visit&& visit) const;
    // What a forced end leaves: the frame stays readable, the call is gone.
    void cut_short();

    PhpFunction& function() const { return *function_; }
    PhpFrame* parent() const { return parent_; }
    zend_execute_data* execute_data() const { return execute_data_; }
    uint32_t line() const { return line_; }
    zval* this_value() const { return this_; }
    zval* return_value() const { return return_value_; }
    uint8_t flags() const { return flags_; }
    bool has(Flag flag) const { return (flags_ & flag) != 0; }
    void set(Flag flag) { flags_ |= flag; }

private:
    // Only for user code: its execute data always holds its op array.
    bool line_from_opline(uint32_t& line) const { return line_of(*execute_data_, line); }
    // The function's first line for a frame whose opline says nothing; warns once per process.
    [[gnu::cold, gnu::noinline]] void line_from_function_start();

    PhpFunction* function_;
    uint8_t flags_ = 0;
    PhpFrame* parent_;
    zend_execute_data* execute_data_;
    uint32_t line_ = 0;
    zval* this_ = nullptr;
    zval* return_value_ = nullptr;
};

// Inline: asked for every argument of a traced call, and most functions mark no parameter.
inline bool is_sensitive_arg(uint64_t sensitive_params, const zend_function& function, uint32_t index) {
    return sensitive_params != 0 && SensitiveDataHandler::is_sensitive(sensitive_params, function, index);
}

// Calls visit(zval* arg, bool sensitive) for each argument of a live call that is not top-level
// code, as PhpFrame::for_each_call_arg does; sensitive_params are those of the call's function
// (SensitiveDataHandler::sensitive_params).
template <typename Visit>
void for_each_call_arg(zend_execute_data* call, uint64_t sensitive_params, bool deref, Visit&& visit) {
    if (ZEND_CALL_INFO(call) & ZEND_CALL_CODE)
        return;
    const uint32_t passed = ZEND_CALL_NUM_ARGS(call);
    const zend_function* func = call->func;
    const bool user = ZEND_USER_CODE(func->type);
    const uint32_t declared = func->common.num_args;
    for (uint32_t i = 0; i < passed; ++i) {
        zval* arg = (!user || i < declared || passed <= declared)
                        ? ZEND_CALL_ARG(call, i + 1)
                        : ZEND_CALL_VAR_NUM(call, func->op_array.last_var + func->op_array.T + i - declared);
        if (deref)
            ZVAL_DEREF(arg);
        visit(arg, is_sensitive_arg(sensitive_params, *func, i));
    }
}

// A new array of the arguments of a live call, as PhpFrame::get_function_call_args makes it.
ZVal call_arguments(zend_execute_data* call, bool deref);

template <typename Visit>
void PhpFrame::for_each_call_arg(bool deref, Visit&& visit) const {
    if (has(VALID) && execute_data_ != nullptr)
        NorvPHP::for_each_call_arg(execute_data_, function_->sensitive_params, deref, visit);
}

class PhpFuncCallArgs {
public:
    PhpFuncCallArgs(const PhpFrame& frame, bool deref);
    PhpFuncCallArgs(PhpFuncCallArgs&& other) noexcept;
    PhpFuncCallArgs& operator=(PhpFuncCallArgs&& other) noexcept;

    // The argument at index; null past the end.
    zval* arg(uint32_t index) const;
    uint32_t count() const { return count_; }
    const zval* args() const { return args_.get(); }

private:
    ZVal args_;
    uint32_t count_ = 0;
};

}  // namespace NorvPHP
