/*
 * Collects the lines the process logs in one vector and answers questions about them. A sink added
 * to the logger appends each line under a mutex and then signals a condition variable, on which
 * wait_for sleeps. The vector, mutex and condition are shared by the whole file, so LogCapture
 * itself holds no data.
 */
#include "support/log_capture.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace unit_test {
namespace {

std::mutex lines_mutex;
std::condition_variable lines_changed;
std::vector<LogLine> captured;

class CaptureSink : public YLogger::Sink {
public:
    CaptureSink() : Sink("capture") {}
    bool valid() const override { return true; }
    void print(YLogger::Level level, const char*, int, std::string_view,
               std::string_view message) const override {
        {
            std::lock_guard lock(lines_mutex);
            captured.push_back({level, std::string(message)});
        }
        // Signalled after the lock is released, so a woken waiter need not block on it again.
        lines_changed.notify_all();
    }
};

bool starts_with(const LogLine& line, YLogger::Level level, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, and an empty prefix matches every text.
    return line.level == level && line.text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

LogCapture& LogCapture::instance() {
    static LogCapture capture = [] {
        // Runs once, at the first call; a second sink would double every count.
        YLogger::instance().addSink(std::make_unique<CaptureSink>(), YLogger::TRACE);
        return LogCapture();
    }();
    return capture;
}

void LogCapture::clear() {
    std::lock_guard lock(lines_mutex);
    captured.clear();
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(lines_mutex);
    return captured;
}

size_t LogCapture::count(YLogger::Level level, const std::string& text) const {
    std::lock_guard lock(lines_mutex);
    size_t n = 0;
    for (const LogLine& line : captured)
        n += line.level == level && line.text == text;
    return n;
}

size_t LogCapture::count_prefix(YLogger::Level level, const std::string& prefix) const {
    std::lock_guard lock(lines_mutex);
    size_t n = 0;
    for (const LogLine& line : captured)
        n += starts_with(line, level, prefix);
    return n;
}

bool LogCapture::wait_for(YLogger::Level level, const std::string& prefix,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lines_mutex);
    // The condition is tested before sleeping, so a line captured earlier, and not cleared since,
    // ends the wait at once.
    return lines_changed.wait_for(lock, timeout, [&] {
        for (const LogLine& line : captured)
            if (starts_with(line, level, prefix))
                return true;
        return false;
    });
}

}  // namespace unit_test
