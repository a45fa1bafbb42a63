#pragma once
// The log sink that hands warnings and errors to the engine's error reporting, attributed to the
// source file and line of the logging call.
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>

#include "YLogger.h"

class PryxLogPhpSink : public YLogger::Sink {
public:
    PryxLogPhpSink();
    ~PryxLogPhpSink() override;

    bool valid() const override { return true; }
    void print(YLogger::Level level, const char* file, int line, std::string_view prefix,
               std::string_view message) const override;

    // A warning may make the engine unwind the request (a user error handler that ends it). The
    // sink stops that unwinding inside print() and resumes it here, once the logger has released
    // the message's buffers; only on the thread that caught it.
    bool may_not_return() const override { return true; }
    void after_message() const override;

    // An error-level line is never raised from inside the logging call, whose callers hold C++
    // objects: it is held back and raised here, at the end of the engine phase that logged it,
    // where nothing is left to unwind. With may_end_request false (request start-up and
    // shutdown, where unwinding would fail the request's start-up or skip the shutdown of other
    // extensions) it is reported as a fatal error without ending anything.
    static void raise_held_error(bool may_end_request);

private:
    struct HeldError {
        std::string file;
        int line = 0;
        std::string text;
    };

    bool on_creating_thread() const { return pthread_equal(pthread_self(), creating_thread_) != 0; }
    // Hands one message to the engine; true when the engine unwound out of it.
    bool forward(int type, const char* file, int line, std::string_view message) const;
    // Raises the held error, if any; true when the caller must resume the engine's unwinding.
    bool raise_held(bool may_end_request) const;

    // The engine may only be called from the thread that started the module. A worker forked
    // from that thread runs on its copy, which keeps the same pthread identity; threads started
    // later (the queue worker) have another.
    pthread_t creating_thread_;
    mutable bool forwarding_ = false;
    mutable bool bailout_pending_ = false;
    // The first error-level line of the phase; the others of the phase are in the log file.
    mutable std::optional<HeldError> held_;
};
