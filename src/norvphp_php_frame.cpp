/*
 * Describes one PHP call on top of the engine's own frame: its flags, current line, object and
 * arguments. The constructor reads what is fixed for the call, update() refreshes the line, and
 * cut_short() detaches the object from engine memory. PhpFuncCallArgs keeps an array of the
 * arguments that can be used after that.
 */
#include "norvphp_php_frame.h"

#include <utility>

#include "YLogger.h"
#include "norvphp_sensitive.h"

namespace NorvPHP {

PhpFrame::PhpFrame(zend_execute_data& execute_data, PhpFunction& function, PhpFrame* parent)
    : function_(&function), parent_(parent), execute_data_(&execute_data) {
    flags_ = VALID;
    if (!function.is_internal()) {
        flags_ |= USER_CODE;
        if (!line_from_opline(line_))
            YLOG(YLogger::WARNING, "PHP ERROR: opline pointer {} for the '{}' call not within the permitted range {}:{}",
                 static_cast<const void*>(execute_data.opline), function.full_name(),
                 static_cast<const void*>(execute_data.func->op_array.opcodes),
                 static_cast<const void*>(execute_data.func->op_array.opcodes + execute_data.func->op_array.last));
    }
    const uint32_t call_info = ZEND_CALL_INFO(&execute_data);
    if (call_info & ZEND_CALL_CODE)
        flags_ |= CALL_CODE;
    if (call_info & ZEND_CALL_TOP)
        flags_ |= CALL_TOP;
    // The engine also uses this slot for the class of a static call, so the type is checked first.
    if (Z_TYPE(execute_data.This) == IS_OBJECT && Z_OBJ(execute_data.This) != nullptr)
        this_ = &execute_data.This;
}

PhpFrame::~PhpFrame() = default;

// Accepts an opline only inside the function's own opcodes: with last = 5, offsets 0 to 4 pass and
// 5 fails. On failure the line is left untouched, so update() keeps the last known one.
bool PhpFrame::line_from_opline(uint32_t& line) const {
    const zend_function* func = execute_data_->func;
    const zend_op* opline = execute_data_->opline;
    if (func == nullptr || !ZEND_USER_CODE(func->type) || opline == nullptr)
        return false;
    const zend_op_array& op_array = func->op_array;
    if (opline < op_array.opcodes || opline >= op_array.opcodes + op_array.last)
        return false;
    line = opline->lineno;
    return true;
}

void PhpFrame::update() {
    if (execute_data_ != nullptr && has(USER_CODE))
        line_from_opline(line_);
}

void PhpFrame::cut_short() {
    // Later reads must be stopped by the cleared flag or the null pointers, as the engine's frame
    // may be gone.
    flags_ &= ~VALID;
    execute_data_ = nullptr;
    this_ = nullptr;
    return_value_ = nullptr;
}

bool is_sensitive_arg(const zend_execute_data& call, uint32_t index) {
    const SensitiveDataHandler* sensitive = SensitiveDataHandler::instance();
    return sensitive != nullptr && sensitive->is_sensitive_param(call, index);
}

ZVal PhpFrame::get_function_call_args(bool deref) const {
    ZVal result;
    array_init(result.get());
    // Included or evaluated code has no arguments of its own and yields an empty array, as does a
    // detached frame.
    if (!has(VALID) || execute_data_ == nullptr || has(CALL_CODE) || ZEND_CALL_NUM_ARGS(execute_data_) == 0)
        return result;
    HashTable* array = Z_ARRVAL_P(result.get());
    zend_hash_real_init_packed(array);
    for_each_call_arg(deref, [&](zval* arg, bool sensitive) {
        zval element;
        // Tested before sensitivity, so an unset argument becomes null unwrapped and still takes
        // its place, keeping later positions right.
        if (Z_TYPE_P(arg) == IS_UNDEF)
            ZVAL_NULL(&element);
        else if (sensitive)
            SensitiveDataHandler::wrap(&element, arg);
        else
            ZVAL_COPY(&element, arg);
        // The array takes over the reference held by element, so it is not released here.
        zend_hash_next_index_insert_new(array, &element);
    });
    return result;
}

PhpFuncCallArgs::PhpFuncCallArgs(const PhpFrame& frame, bool deref) : args_(frame.get_function_call_args(deref)) {
    count_ = Z_TYPE_P(args_.get()) == IS_ARRAY ? zend_hash_num_elements(Z_ARRVAL_P(args_.get())) : 0;
}

// Zeroing the source's count makes its arg() return null instead of reading the array that was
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

// The returned pointer is borrowed from the array. The count check also covers a non-array value,
// whose count is 0.
zval* PhpFuncCallArgs::arg(uint32_t index) const {
    if (index >= count_)
        return nullptr;
    return zend_hash_index_find(Z_ARRVAL_P(const_cast<zval*>(args_.get())), index);
}

}  // namespace NorvPHP
