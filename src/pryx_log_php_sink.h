#pragma once
// The log sink that hands warnings and errors to the engine's error reporting, attributed to the
// source file and line of the logging call.
#include <pthread.h>

#include "YLogger.h"

class PryxLogPhpSink : public YLogger::Sink {
public:
    PryxLogPhpSink();

    bool valid() const override { return true; }
    void print(YLogger::Level level, const char* file, int line, std::string_view prefix,
               std::string_view message) const override;

private:
    // The engine may only be called from the thread that started the module. A worker forked
    // from that thread runs on its copy, which keeps the same pthread identity; threads started
    // later (the queue worker) have another.
    pthread_t creating_thread_;
    mutable bool forwarding_ = false;
};
