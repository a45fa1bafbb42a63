#include "YLogger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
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
    std::string error;
};

YLogger::FileSink::FileSink() : Sink("file"), impl_(std::make_unique<Impl>()) {}

YLogger::FileSink::FileSink(const std::string& path) : FileSink() {
    // The file is often opened by root before a server drops privileges: a link planted at the
    // path must not lead there, and a FIFO must neither block the open nor stall every write.
    // Appending keeps the lines of several processes writing the same file whole.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        impl_->error = errno == ELOOP ? "it is a symbolic link" : YUtils::strerror(errno, nullptr);
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        impl_->error = "it is not a regular file";
        close(fd);
        return;
    }
    impl_->fd = fd;
}

std::unique_ptr<YLogger::FileSink> YLogger::FileSink::standardError() {
    std::unique_ptr<FileSink> sink(new FileSink());
    sink->impl_->fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (sink->impl_->fd < 0)
        sink->impl_->error = YUtils::strerror(errno, nullptr);
    return sink;
}

YLogger::FileSink::~FileSink() {
    if (impl_->fd >= 0)
        close(impl_->fd);
}

bool YLogger::FileSink::valid() const { return impl_->fd >= 0; }

const std::string& YLogger::FileSink::error() const { return impl_->error; }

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

namespace {

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t min;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    uint32_t code = lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

std::string YLogger::sanitize(std::string_view text) {
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::string out;
    out.reserve(std::min(text.size(), MAX_MESSAGE_BYTES) + 16);
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t consumed = 1;
        size_t before = out.size();
        // A tab cannot forge a line; the configuration dumps indent with it.
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (size_t length = c >= 0x80 ? utf8_sequence(text, i) : 0; length != 0) {
            out.append(text.substr(i, length));
            consumed = length;
        } else {
            out.append(fmt::format("\\x{:02x}", c));
        }
        if (out.size() > MAX_MESSAGE_BYTES) {
            out.resize(before);
            out.append(fmt::format("... ({} bytes cut)", text.size() - i));
            return out;
        }
        i += consumed;
    }
    return out;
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
    const std::string safe = sanitize(text);
    for (const auto& sink : sinks_) {
        if (sink->level() >= level)
            sink->print(level, file, line, prefix, safe);
    }
}

void YLogger::finish(Level level) const {
    for (const auto& sink : sinks_) {
        if (sink->may_not_return() && sink->level() >= level)
            sink->after_message();
    }
}
