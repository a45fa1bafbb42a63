#include "pryx_log_php_sink.h"

#include <cstring>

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
    // Where the engine has a place to unwind to, the unwinding resumes after the logger is done;
    // outside one (module start-up and shutdown) the engine does not unwind for an E_ERROR.
    JMP_BUF* const outer = EG(bailout);
    volatile bool bailed_out = false;
    zend_try {
        zend_error_at(php_error_type(level), filename, static_cast<uint32_t>(line), "%s: %.*s",
                      NorvPHP::kModuleName, static_cast<int>(message.size()), message.data());
    }
    zend_catch { bailed_out = true; }
    zend_end_try();
    zend_string_release(filename);

    forwarding_ = false;
    bailout_pending_ = bailed_out && outer != nullptr;
}

void PryxLogPhpSink::after_message() const {
    if (!bailout_pending_)
        return;
    bailout_pending_ = false;
    zend_bailout();
}
