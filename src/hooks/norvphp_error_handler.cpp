/*
 * Passes PHP errors and thrown exceptions on to callback lists that live for one request. The
 * engine calls the static error_cb() and throw_exception_hook(), which find the handler through
 * instance() and run the matching list inside the firewall. Both lists are emptied at activation
 * and deactivation, so callbacks have to be registered anew after activate(). Nothing is
 * dispatched without a request or while its tracing flag is off, which also keeps out errors
 * raised inside a Sandbox.
 */
#include "hooks/norvphp_error_handler.h"

#include <utility>

#include "YLogger.h"
#include "hooks/norvphp_callbacks.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "hooks/norvphp_php_exception.h"
#include "core/norvphp_request.h"

namespace NorvPHP {

namespace {

using ExceptionHook = void (*)(zend_object*);

ExceptionHook g_previous_exception_hook = nullptr;
bool g_hook_installed = false;

// Borrows the string's buffer; null becomes "", so log lines and callbacks get a valid C string.
const char* text_of(const zend_string* text) { return text ? ZSTR_VAL(text) : ""; }


}  // namespace

ErrorHandler::ErrorHandler(Globals& globals) : globals_(globals) {}

ErrorHandler::~ErrorHandler() = default;

bool ErrorHandler::minit(int, int) {
    zend_observer_error_register(error_cb);
    // A second installation would save our own hook as the previous one, and the hook would then
    // call itself without end.
    if (!g_hook_installed) {
        g_hook_installed = true;
        g_previous_exception_hook = zend_throw_exception_hook;
        zend_throw_exception_hook = throw_exception_hook;
        YLOG(YLogger::TRACE, "zend_exception_hook {} -> {}", reinterpret_cast<void*>(g_previous_exception_hook),
             reinterpret_cast<void*>(throw_exception_hook));
    }
    return true;
}

void ErrorHandler::mshutdown(int, int) {
    if (!g_hook_installed)
        return;
    YLOG(YLogger::TRACE, "zend_throw_exception_hook {} -> {}", reinterpret_cast<void*>(zend_throw_exception_hook),
         reinterpret_cast<void*>(g_previous_exception_hook));
    zend_throw_exception_hook = g_previous_exception_hook;
    g_hook_installed = false;
}

bool ErrorHandler::activate() {
    reset();
    return true;
}

void ErrorHandler::reset() {
    error_callbacks_.clear();
    exception_callbacks_.clear();
}

void ErrorHandler::onError(ErrorCallback callback) { error_callbacks_.push_back(std::move(callback)); }

void ErrorHandler::onException(ExceptionCallback callback) { exception_callbacks_.push_back(std::move(callback)); }

bool ErrorHandler::dispatching() const {
    const Request* request = globals_.request();
    return request != nullptr && request->tracing_enabled();
}

void ErrorHandler::callErrorCallbacks(int type, const char* file, unsigned int line, const char* message) const {
    if (!dispatching())
        return;
    // E_DONT_BAIL is a flag the engine adds to an error's type. Without it callbacks can compare
    // with the plain constants: E_ERROR | E_DONT_BAIL arrives as E_ERROR.
    const int reported = type & ~E_DONT_BAIL;
    run_callbacks("Error hook", error_callbacks_, reported, file, line, message);
}

void ErrorHandler::callExceptionCallbacks(const PhpException& exception) const {
    if (dispatching())
        run_callbacks("Error hook", exception_callbacks_, exception);
}

void ErrorHandler::error_cb(int type, zend_string* file, uint32_t line, zend_string* message) {
    ErrorHandler* handler = instance();
    if (handler == nullptr)
        return;
    // run_callbacks() already contains a failing callback, so the firewall is there for the rest,
    // such as the log line. The texts passed on point into the engine's strings: a callback that
    // keeps them must copy them.
    firewall("PHP error dispatch", [&] {
        YLOG(YLogger::TRACE, "ERROR: {} at {}:{}", text_of(message), text_of(file), line);
        handler->callErrorCallbacks(type, text_of(file), line, text_of(message));
    });
}

void ErrorHandler::throw_exception_hook(zend_object* exception) {
    ErrorHandler* handler = instance();
    if (handler != nullptr && exception != nullptr)
        firewall("PHP exception dispatch", [&] {
            const PhpException snapshot(*exception);
            if (YLogger::instance().level() >= YLogger::TRACE)
                YLOG(YLogger::TRACE, "EXCEPTION: {}", snapshot.dump());
            handler->callExceptionCallbacks(snapshot);
        });
    // The earlier hook runs even without a handler or with tracing off, so the chain stays whole.
    // It is not reached when the firewall above resumes a pending bailout.
    if (g_hook_installed && g_previous_exception_hook != nullptr)
        g_previous_exception_hook(exception);
}

// Expects a single error type, not a mask: E_WARNING | E_NOTICE is 2 | 8 and gives "UNKNOWN(10)".
std::string ErrorHandler::php_error_type_str(int type) {
    switch (type) {
        case E_ERROR: return "ERROR";
        case E_WARNING: return "WARNING";
        case E_PARSE: return "PARSE";
        case E_NOTICE: return "NOTICE";
        case E_CORE_ERROR: return "CORE ERROR";
        case E_CORE_WARNING: return "CORE WARNING";
        case E_COMPILE_ERROR: return "COMPILE ERROR";
        case E_COMPILE_WARNING: return "COMPILE WARNING";
        case E_USER_ERROR: return "USER ERROR";
        case E_USER_WARNING: return "USER WARNING";
        case E_USER_NOTICE: return "USER NOTICE";
        case E_STRICT: return "STRICT";
        case E_RECOVERABLE_ERROR: return "RECOVERABLE ERROR";
        case E_DEPRECATED: return "DEPRECATED";
        case E_USER_DEPRECATED: return "USER DEPRECATED";
        default: return fmt::format("UNKNOWN({})", type);
    }
}

}  // namespace NorvPHP
