#pragma once
// One executing call as the execution hook sees it, and a call's arguments as an owned array.
#include <cstdint>

#include "ZVal.h"
#include "norvphp_php_function.h"

namespace NorvPHP {

class PhpFrame : public PhpResourceStorage {
public:
    enum Flag : uint8_t {
        VALID = 1,        // live call, execute data usable; cleared by a forced end
        KEEP_LOCALS = 2,  // set by an enter callback: keep locals and return value (user code)
        USER_CODE = 4,
        CALL_CODE = 8,  // top-level code of a file or of eval
        CALL_TOP = 16,
    };

    PhpFrame(zend_execute_data& execute_data, PhpFunction& function, PhpFrame* parent);
    ~PhpFrame() override;

    // Refreshes the line from the current opline (user code with execute data only).
    void update();
    void add_rval(zval* return_value) { return_value_ = return_value; }
    // A new array of the call's arguments (a list), sensitive ones wrapped; empty for a frame
    // that is not valid, top-level code or a call without arguments.
    ZVal get_function_call_args(bool deref) const;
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
    // The line of the current opline when it lies within the function's opcodes.
    bool line_from_opline(uint32_t& line) const;

    PhpFunction* function_;
    uint8_t flags_ = 0;
    PhpFrame* parent_;
    zend_execute_data* execute_data_;
    uint32_t line_ = 0;
    zval* this_ = nullptr;
    zval* return_value_ = nullptr;
};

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
