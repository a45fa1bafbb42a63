#include "core/log_php_sink.h"

#include <cstring>
#include <optional>
#include <utility>

#include "engine/norvphp_sandbox.h"
#include "core/norvphp_version.h"
#include "engine/php_engine.h"

LogPhpSink::LogPhpSink() : Sink("phplog"), creating_thread_(pthread_self()) {}

namespace {

int php_error_type(YLogger::Level level) {
    switch (level) {
    case YLogger::ERROR:
        // No PHP code runs: a phase handler logged it.
        return EG(current_execute_data) ? E_ERROR : E_ERROR | E_DONT_BAIL;
    case YLogger::WARNING:
        return E_WARNING;
    default:
        return E_NOTICE;
    }
}

// The engine answers every fatal error with the response status 500 (before the headers are
// sent, without display_errors) and the exit status 255, also for one that ends nothing. Such a
// report leaves the request's answer as the script makes it.
class KeptOutcome {
public:
    KeptOutcome()
        : response_code_(SG(sapi_headers).http_response_code),
          status_line_(std::exchange(SG(sapi_headers).http_status_line, nullptr)),
          exit_status_(EG(exit_status)) {}
    ~KeptOutcome() {
        if (SG(sapi_headers).http_status_line)
            efree(SG(sapi_headers).http_status_line);
        SG(sapi_headers).http_status_line = status_line_;
        SG(sapi_headers).http_response_code = response_code_;
        EG(exit_status) = exit_status_;
    }
    KeptOutcome(const KeptOutcome&) = delete;
    KeptOutcome& operator=(const KeptOutcome&) = delete;

private:
    int response_code_;
    char* status_line_;
    int exit_status_;
};

}  // namespace

void LogPhpSink::print(YLogger::Level level, const char* file, int line, std::string_view,
                           std::string_view message) const {
    if (!pthread_equal(pthread_self(), creating_thread_) || forwarding_)
        return;
    if (level == YLogger::BANNER || this->level() < level)
        return;
    if (holding_) {
        if (held_.size() < kMaxHeld)
            held_.push_back({level, file ? file : "", line, std::string(message)});
        return;
    }
    forward(level, file, line, message);
}

void LogPhpSink::hold() {
    holding_ = true;
}

void LogPhpSink::release() {
    holding_ = false;
    for (const Held& held : std::exchange(held_, {}))
        forward(held.level, held.file.c_str(), held.line, held.message);
}

void LogPhpSink::forward(YLogger::Level level, const char* file, int line,
                             std::string_view message) const {
    forwarding_ = true;

    const char* name = file ? file : "";
    zend_string* filename = zend_string_init(name, std::strlen(name), 0);
    const int type = php_error_type(level);
    const auto report = [&] {
        zend_error_at(type, filename, static_cast<uint32_t>(line), "%s: %.*s", NorvPHP::kModuleName,
                      static_cast<int>(message.size()), message.data());
    };
    // A bailout (an E_ERROR, or a user error handler that ends the script) stays pending until
    // the engine entry point that logged resumes it.
    std::optional<KeptOutcome> kept;
    if (type & E_DONT_BAIL)
        kept.emplace();
    NorvPHP::Sandbox::catch_bailout(report);
    kept.reset();
    zend_string_release(filename);
    forwarding_ = false;
}
