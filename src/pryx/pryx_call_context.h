#pragma once
// The call context of one traced call: the PHP array that a plugin's callables receive, with the
// call's arguments, $this, return value or exception, locals, call count, durations and caller.
// Engine values: owned here and released with the context, which never outlives its call.
#include "engine/php_engine.h"

namespace NorvPHP {
class PhpFrame;
}

class PryxUserFunction;

class PryxCallContext {
public:
    PryxCallContext(const PryxUserFunction& function, const NorvPHP::PhpFrame& frame);
    ~PryxCallContext();
    PryxCallContext(const PryxCallContext&) = delete;
    PryxCallContext& operator=(const PryxCallContext&) = delete;

    // A live call with execute data that is not a file's top-level code.
    bool valid() const { return valid_; }
    bool prepared() const { return prepared_; }
    // Valid, prepared, and the array is not held by PHP code (which is never changed under it).
    bool isPrepared() const;
    // Builds the context array (again when PHP code holds the previous one).
    bool prepare();
    // At the end of the call, before the leave callbacks: return value or exception, locals,
    // durations.
    bool update(zend_object* exception);
    // The call's local variables by name, sensitive parameters wrapped as the arguments are.
    bool collectLocals(zend_array* symbol_table);
    // The context array; undefined unless prepared.
    zval* context() { return &context_; }

private:
    bool collectArguments();

    const PryxUserFunction& function_;
    const NorvPHP::PhpFrame& frame_;
    bool valid_;
    bool prepared_ = false;
    zval context_;
    zval arguments_;
    zval locals_;
};
