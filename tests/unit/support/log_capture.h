#pragma once
// Captures what the process logs, so that tests can wait for and count exact log lines.
#include <chrono>
#include <string>
#include <vector>

#include "YLogger.h"

namespace unit_test {

struct LogLine {
    YLogger::Level level;
    std::string text;
};

class LogCapture {
public:
    // The one capture of the test process; its sink is added to the logger at first use.
    static LogCapture& instance();

    void clear();
    std::vector<LogLine> lines() const;
    // How many lines at this level equal the text.
    size_t count(YLogger::Level level, const std::string& text) const;
    // How many lines at this level start with the prefix.
    size_t count_prefix(YLogger::Level level, const std::string& prefix) const;
    // Waits until a line at this level starts with the prefix; false after the time-out.
    bool wait_for(YLogger::Level level, const std::string& prefix,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

}  // namespace unit_test
