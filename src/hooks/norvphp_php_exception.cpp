#include "hooks/norvphp_php_exception.h"

#include <iterator>
#include <utility>

#include "YLogger.h"
#include "hooks/norvphp_exec_handler.h"
#include "hooks/norvphp_php_frame.h"
#include "core/norvphp_ini.h"

namespace NorvPHP {

namespace {

// The declared property of the base exception classes, read without running user code.
zval* property(zend_object& object, const char* name, size_t length) {
    zval unused;
    zend_class_entry* base = instanceof_function(object.ce, zend_ce_exception) ? zend_ce_exception
                             : instanceof_function(object.ce, zend_ce_error)   ? zend_ce_error
                                                                               : object.ce;
    zval* value = zend_read_property(base, &object, name, length, true, &unused);
    if (value != nullptr)
        ZVAL_DEREF(value);
    return value;
}

}  // namespace

PhpException::PhpException(zend_object& object) { init(object); }

PhpException::PhpException(zval& value) { init(*Z_OBJ(value)); }

PhpException::PhpException(PhpException&& other) noexcept
    : class_name_(std::move(other.class_name_)),
      file_name_(std::move(other.file_name_)),
      line_(std::exchange(other.line_, 0)),
      code_(std::move(other.code_)),
      message_(std::move(other.message_)),
      stack_trace_(std::move(other.stack_trace_)) {}

PhpException& PhpException::operator=(PhpException&& other) noexcept {
    if (this != &other) {
        class_name_ = std::move(other.class_name_);
        file_name_ = std::move(other.file_name_);
        line_ = std::exchange(other.line_, 0);
        code_ = std::move(other.code_);
        message_ = std::move(other.message_);
        stack_trace_ = std::move(other.stack_trace_);
    }
    return *this;
}

void PhpException::init(zend_object& object) {
    if (object.ce == nullptr) {
        YLOG(YLogger::WARNING, "PHP exception without zend_class_entry");
        return;
    }
    class_name_ = NorvString(object.ce->name);
    if (zval* code = property(object, "code", sizeof("code") - 1)) {
        if (Z_TYPE_P(code) == IS_STRING)
            code_ = NorvString(Z_STR_P(code));
        else if (Z_TYPE_P(code) == IS_LONG)
            code_ = NorvString::adopt(zend_long_to_str(Z_LVAL_P(code)));
    }
    // A message that user code replaced by something other than a string is left out.
    if (zval* message = property(object, "message", sizeof("message") - 1); message && Z_TYPE_P(message) == IS_STRING)
        message_ = NorvString(Z_STR_P(message));

    // Where the engine says the exception was made: the line of the opline that raised it, also
    // for errors that the engine throws itself (a method called on null).
    zval* file = property(object, "file", sizeof("file") - 1);
    zval* line = property(object, "line", sizeof("line") - 1);
    const bool located = file && Z_TYPE_P(file) == IS_STRING && line && Z_TYPE_P(line) == IS_LONG;
    if (located) {
        file_name_ = NorvString(Z_STR_P(file));
        line_ = static_cast<uint32_t>(Z_LVAL_P(line));
    }

    ExecHandler* handler = ExecHandler::instance();
    if (handler == nullptr)
        return;
    // Else where the engine stands: the throwing call may be one that the hook does not observe.
    if (const zend_execute_data* call = EG(current_execute_data);
        !located && call != nullptr && call->func != nullptr && ZEND_USER_CODE(call->func->type)) {
        file_name_ = NorvString(call->func->op_array.filename);
        line_of(*call, line_);
    }
    if (NORVPHP_G(pryx.collect_backtrace_exceptions))
        stack_trace_ = handler->stack_trace(false);
}

std::string PhpException::dump() const {
    fmt::basic_memory_buffer<char, 500> out;
    auto it = std::back_inserter(out);
    if (class_name_)
        fmt::format_to(it, " {}", class_name_);
    if (code_)
        fmt::format_to(it, " code: '{}'", code_);
    if (message_)
        fmt::format_to(it, ", msg: '{}'", message_);
    if (file_name_)
        fmt::format_to(it, " at {}:{}", file_name_, line_);
    if (stack_trace_)
        stack_trace_->dump(out);
    return fmt::to_string(out);
}

}  // namespace NorvPHP
