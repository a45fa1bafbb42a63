#include "pryx_log_php_sink.h"

#include <cstring>

#include "norvphp_sandbox.h"
#include "norvphp_version.h"
#include "php_engine.h"

PryxLogPhpSink::PryxLogPhpSink() : Sink("phplog"), creating_thread_(pthread_self()) {}

namespace {

int php_error_type(YLogger::Level level) {
    switch (level) {
    case YLogger::ERROR:
        return E_ERROR;
    case YLogger::WARNING:
        return E_WARNING;
    default:
        return E_NOTICE;
    }
}

}  // namespace

void PryxLogPhpSink::print(YLogger::Level level, const char* file, int line, std::string_view,
                           std::string_view message) const {
    if (!pthread_equal(pthread_self(), creating_thread_) || forwarding_)
        return;
    if (level == YLogger::BANNER || this->level() < level)
        return;
    forwarding_ = true;

    const char* name = file ? file : "";
    zend_string* filename = zend_string_init(name, std::strlen(name), 0);
    // An E_ERROR ends the request: the bailout stays pending until the engine entry point that
    // logged resumes it, once the logging code's C++ objects are destroyed.
    NorvPHP::Sandbox::catch_bailout([&] {
        zend_error_at(php_error_type(level), filename, static_cast<uint32_t>(line), "%s: %.*s",
                      NorvPHP::kModuleName, static_cast<int>(message.size()), message.data());
    });
    zend_string_release(filename);
    forwarding_ = false;
}
