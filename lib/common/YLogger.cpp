#include "YLogger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "YTime.h"
#include "YUtils.h"

namespace {

std::atomic<YLogger*> g_instance{nullptr};
std::mutex g_instanceMutex;

const char* levelName(YLogger::Level level) {
    switch (level) {
    case YLogger::BANNER:
        return "banner";
    case YLogger::ERROR:
        return "error";
    case YLogger::WARNING:
        return "warning";
    case YLogger::INFO:
        return "info";
    case YLogger::DEBUG:
        return "debug";
    case YLogger::TRACE:
        return "trace";
    case YLogger::FINEST:
        return "finest";
    }
    return "?";
}

// "[2025-01-31 12:00:00.123456] [pid:tid] [level] file:line: "
std::string makePrefix(YLogger::Level level, const char* file, int line) {
    const YTime::Timestamp now = YTime::now();
    const time_t seconds = static_cast<time_t>(now.sec);
    tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("[{}.{:06d}] [{}:{}] [{}] {}:{}: ", date, now.nsec / 1000, YUtils::get_pid(),
                       YUtils::get_tid(), levelName(level), file ? file : "?", line);
}

}  // namespace

YLogger::Level YLogger::clampLevel(int64_t value) {
    return static_cast<Level>(std::clamp<int64_t>(value, BANNER, FINEST));
}

YLogger::Sink::Sink(std::string name) : name_(std::move(name)) {}

YLogger::Sink::~Sink() = default;

// No lock: each line is one write on a file opened for appending, which keeps lines of threads
// and processes whole. A lock would hang a process that a server ends from a signal handler
// (Apache's children on a restart) interrupting a line being written: the shutdown logs, and
// joins a worker thread that logs.
struct YLogger::FileSink::Impl {
    int fd = -1;
};

YLogger::FileSink::FileSink(const std::string& path) : Sink("file"), impl_(std::make_unique<Impl>()) {
    // Appending keeps the lines of several processes writing the same file whole.
    impl_->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

YLogger::FileSink::~FileSink() {
    if (impl_->fd >= 0)
        close(impl_->fd);
}

bool YLogger::FileSink::valid() const { return impl_->fd >= 0; }

void YLogger::FileSink::print(Level, const char*, int, std::string_view prefix,
                              std::string_view message) const {
    if (impl_->fd < 0)
        return;
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');

    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = write(impl_->fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // nowhere left to report a failing log file
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

YLogger& YLogger::instance() {
    YLogger* logger = g_instance.load(std::memory_order_acquire);
    if (logger != nullptr)
        return *logger;
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    logger = g_instance.load(std::memory_order_relaxed);
    if (logger == nullptr) {
        logger = new YLogger();
        g_instance.store(logger, std::memory_order_release);
    }
    return *logger;
}

void YLogger::destroyInstance() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

bool YLogger::addSink(std::unique_ptr<Sink> sink, Level level) {
    if (!sink || !sink->valid())
        return false;
    sink->setLevel(level);
    // Keep the sinks that may not return behind all others.
    const auto position =
        sink->may_not_return()
            ? sinks_.end()
            : std::find_if(sinks_.begin(), sinks_.end(),
                           [](const std::unique_ptr<Sink>& s) { return s->may_not_return(); });
    sinks_.insert(position, std::move(sink));
    level_ = std::max(level_, level);
    return true;
}

void YLogger::println(Level level, const char* file, int line, std::string_view text) const {
    deliver(level, file, line, text);
    finish(level);
}

void YLogger::vprintf(Level level, const char* file, int line, fmt::string_view format,
                      fmt::format_args args) const {
    {
        std::string text;
        try {
            text = fmt::vformat(format, args);
        } catch (const fmt::format_error& error) {
            text = fmt::format("Failed to format message: {}", error.what());
        }
        deliver(level, file, line, text);
    }
    finish(level);
}

void YLogger::deliver(Level level, const char* file, int line, std::string_view text) const {
    if (level > level_ || !ready())
        return;
    const std::string prefix = makePrefix(level, file, line);
    for (const auto& sink : sinks_) {
        if (sink->level() >= level)
            sink->print(level, file, line, prefix, text);
    }
}

void YLogger::finish(Level level) const {
    for (const auto& sink : sinks_) {
        if (sink->may_not_return() && sink->level() >= level)
            sink->after_message();
    }
}
