#include "pryx_log_php_sink.h"

#include <atomic>
#include <cstring>

#include "norvphp_version.h"
#include "php_engine.h"

namespace {

// The process's one sink, for raise_held_error().
std::atomic<const PryxLogPhpSink*> installed{nullptr};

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

PryxLogPhpSink::PryxLogPhpSink() : Sink("phplog"), creating_thread_(pthread_self()) {
    installed.store(this);
}

PryxLogPhpSink::~PryxLogPhpSink() {
    const PryxLogPhpSink* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

void PryxLogPhpSink::print(YLogger::Level level, const char* file, int line, std::string_view,
                           std::string_view message) const {
    if (!on_creating_thread() || forwarding_)
        return;
    if (level == YLogger::BANNER || this->level() < level)
        return;
    if (level == YLogger::ERROR) {
        if (!held_)
            held_ = HeldError{file ? file : "", line, std::string(message)};
        return;
    }
    bailout_pending_ = forward(php_error_type(level), file, line, message) && EG(bailout) != nullptr;
}

bool PryxLogPhpSink::forward(int type, const char* file, int line, std::string_view message) const {
    forwarding_ = true;
    const char* name = file ? file : "";
    zend_string* filename = zend_string_init(name, std::strlen(name), 0);
    // Outside a place to unwind to (module start-up and shutdown) the engine does not unwind.
    volatile bool bailed_out = false;
    zend_try {
        zend_error_at(type, filename, static_cast<uint32_t>(line), "%s: %.*s", NorvPHP::kModuleName,
                      static_cast<int>(message.size()), message.data());
    }
    zend_catch { bailed_out = true; }
    zend_end_try();
    zend_string_release(filename);
    forwarding_ = false;
    return bailed_out;
}

void PryxLogPhpSink::after_message() const {
    if (!on_creating_thread() || !bailout_pending_)
        return;
    bailout_pending_ = false;
    zend_bailout();
}

bool PryxLogPhpSink::raise_held(bool may_end_request) const {
    if (!on_creating_thread() || !held_ || forwarding_)
        return false;
    const HeldError error = std::move(*held_);
    held_.reset();
    const int type = may_end_request ? E_ERROR : E_ERROR | E_DONT_BAIL;
    return forward(type, error.file.c_str(), error.line, error.text) && may_end_request &&
           EG(bailout) != nullptr;
}

void PryxLogPhpSink::raise_held_error(bool may_end_request) {
    const PryxLogPhpSink* sink = installed.load();
    // Every C++ object of the raise is gone before the engine unwinds.
    if (sink != nullptr && sink->raise_held(may_end_request))
        zend_bailout();
}
