#pragma once
// The one point of contact with PHP errors (an error observer) and thrown exceptions (the
// chained zend_throw_exception_hook); features register per-request callbacks.
#include <functional>
#include <string>
#include <vector>

#include "core/norvphp_hook.h"
#include "engine/php_engine.h"
#include <zend_observer.h>

namespace NorvPHP {

class Globals;
class PhpException;

class ErrorHandler : public Hook, public HookInstance<ErrorHandler> {
public:
    using ErrorCallback = std::function<void(int type, const char* file, unsigned int line, const char* message)>;
    using ExceptionCallback = std::function<void(const PhpException&)>;

    explicit ErrorHandler(Globals& globals);
    ~ErrorHandler() override;

    bool minit(int type, int module_number) override;
    void mshutdown(int type, int module_number) override;
    bool activate() override;
    void deactivate() override { reset(); }
    void reset();

    void onError(ErrorCallback callback);
    void onException(ExceptionCallback callback);
    void callErrorCallbacks(int type, const char* file, unsigned int line, const char* message) const;
    void callExceptionCallbacks(const PhpException& exception) const;

    static void error_cb(int type, zend_string* file, uint32_t line, zend_string* message);
    static void throw_exception_hook(zend_object* exception);
    // "WARNING", "USER NOTICE", ...; "UNKNOWN(n)" for any other value.
    static std::string php_error_type_str(int type);

private:
    bool dispatching() const;

    Globals& globals_;
    std::vector<ErrorCallback> error_callbacks_;
    std::vector<ExceptionCallback> exception_callbacks_;
};

}  // namespace NorvPHP
