#pragma once
// The log sink that hands warnings and errors to the engine's error reporting, attributed to the
// source file and line of the logging call.
#include <pthread.h>

#include <string>
#include <vector>

#include "YLogger.h"

class LogPhpSink : public YLogger::Sink {
public:
    LogPhpSink();

    bool valid() const override { return true; }
    // Only on the thread that started the module. An error-level line ends the request only
    // while PHP code runs (a PHP function of ours logged it): the engine's unwinding is caught
    // here and left pending for the firewall of that function, once the logging code's C++
    // objects are gone. In the phase handlers (request start-up and shutdown, module start-up)
    // it is reported as a fatal error that ends nothing, nor changes the response status or the
    // exit status: unwinding there would fail the request's start-up (which ends a php-fpm
    // worker) or skip other extensions' shutdown.
    void print(YLogger::Level level, const char* file, int line, std::string_view prefix,
               std::string_view message) const override;

    // The extension's activation runs before the SAPI has started the request: a message shown
    // then would precede the response headers. Lines logged between hold() and release() are
    // kept and reported at release(), once the request's output works (a bounded number).
    void hold();
    void release();

private:
    struct Held {
        YLogger::Level level;
        std::string file;
        int line;
        std::string message;
    };
    static constexpr size_t kMaxHeld = 32;

    void forward(YLogger::Level level, const char* file, int line, std::string_view message) const;

    // The engine may only be called from the thread that started the module. A worker forked
    // from that thread runs on its copy, which keeps the same pthread identity; threads started
    // later (the queue worker) have another.
    pthread_t creating_thread_;
    mutable bool forwarding_ = false;
    bool holding_ = false;
    mutable std::vector<Held> held_;
};
