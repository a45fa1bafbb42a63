/*
 * Reads a live engine call into data that PHP features can keep: its arguments as a new list, and
 * a fallback for its line. PhpFrame checks that the call is still live and hands it to
 * call_arguments, and PhpFuncCallArgs owns the resulting array and looks arguments up by position.
 */
#include "hooks/norvphp_php_frame.h"

#include <utility>

#include "YLogger.h"
#include "hooks/norvphp_sensitive.h"

namespace NorvPHP {

void PhpFrame::line_from_function_start() {
    const zend_execute_data& execute_data = *execute_data_;
    line_ = execute_data.func->op_array.line_start;
    static bool warned = false;
    // exchange returns the old value: false the first time, which goes on to log, and true from
    // then on.
    if (std::exchange(warned, true))
        return;
    YLOG(YLogger::WARNING,
         "PHP ERROR: opline pointer {} for the '{}' call not within the permitted range {}:{}; its first line "
         "stands for it (said once per process)",
         static_cast<const void*>(execute_data.opline), function_->full_name(),
         static_cast<const void*>(execute_data.func->op_array.opcodes),
         static_cast<const void*>(execute_data.func->op_array.opcodes + execute_data.func->op_array.last));
}

void PhpFrame::cut_short() {
    // The function, parent, line and other flags stay readable. this_ points into the execute
    // data, so it has to go together with it.
    flags_ &= ~VALID;
    execute_data_ = nullptr;
    this_ = nullptr;
    return_value_ = nullptr;
}

ZVal PhpFrame::get_function_call_args(bool deref) const {
    if (!has(VALID) || execute_data_ == nullptr) {
        ZVal result;
        array_init(result.get());
        return result;
    }
    return call_arguments(execute_data_, deref);
}

ZVal call_arguments(zend_execute_data* call, bool deref) {
    ZVal result;
    array_init(result.get());
    if ((ZEND_CALL_INFO(call) & ZEND_CALL_CODE) || ZEND_CALL_NUM_ARGS(call) == 0)
        return result;
    HashTable* array = Z_ARRVAL_P(result.get());
    zend_hash_real_init_packed(array);
    const uint64_t sensitive_params = SensitiveDataHandler::sensitive_params(*call->func);
    for_each_call_arg(call, sensitive_params, deref, [&](zval* arg, bool sensitive) {
        zval element;
        // A skipped argument becomes null to keep later positions right: 1, undefined, 3 is stored
        // as 1, null, 3 under keys 0 to 2. Tested first, so it is never wrapped, even when
        // sensitive.
        if (Z_TYPE_P(arg) == IS_UNDEF)
            ZVAL_NULL(&element);
        else if (sensitive)
            SensitiveDataHandler::wrap(&element, arg);
        else
            ZVAL_COPY(&element, arg);
        zend_hash_next_index_insert_new(array, &element);
    });
    return result;
}

PhpFuncCallArgs::PhpFuncCallArgs(const PhpFrame& frame, bool deref) : args_(frame.get_function_call_args(deref)) {
    count_ = Z_TYPE_P(args_.get()) == IS_ARRAY ? zend_hash_num_elements(Z_ARRVAL_P(args_.get())) : 0;
}

// The source's count drops to 0, so its arg() returns null before it touches the array that was
// moved away.
PhpFuncCallArgs::PhpFuncCallArgs(PhpFuncCallArgs&& other) noexcept
    : args_(std::move(other.args_)), count_(std::exchange(other.count_, 0)) {}

PhpFuncCallArgs& PhpFuncCallArgs::operator=(PhpFuncCallArgs&& other) noexcept {
    if (this != &other) {
        args_ = std::move(other.args_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

zval* PhpFuncCallArgs::arg(uint32_t index) const {
    if (index >= count_)
        return nullptr;
    return zend_hash_index_find(Z_ARRVAL_P(const_cast<zval*>(args_.get())), index);
}

}  // namespace NorvPHP
