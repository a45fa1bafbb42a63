#pragma once
// A snapshot of a thrown PHP exception: what the features need of it, readable after the engine
// moved on.
#include <cstdint>
#include <memory>
#include <string>

#include "NorvString.h"
#include "hooks/norvphp_stack_trace.h"
#include "engine/php_engine.h"

namespace NorvPHP {

class PhpException {
public:
    explicit PhpException(zend_object& object);
    explicit PhpException(zval& value);
    PhpException(PhpException&& other) noexcept;
    PhpException& operator=(PhpException&& other) noexcept;

    void init(zend_object& object);
    const StackTrace* stack_trace() const { return stack_trace_.get(); }
    // " Class code: 'C', msg: 'M' at file:line" and the stack trace, each part when present.
    std::string dump() const;

    const NorvString& class_name() const { return class_name_; }
    const NorvString& file_name() const { return file_name_; }
    uint32_t line() const { return line_; }
    const NorvString& code() const { return code_; }
    const NorvString& message() const { return message_; }

private:
    NorvString class_name_;
    NorvString file_name_;
    uint32_t line_ = 0;
    NorvString code_;
    NorvString message_;
    std::unique_ptr<StackTrace> stack_trace_;
};

}  // namespace NorvPHP
