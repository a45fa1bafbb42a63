#pragma once
// The process-wide logger: levels, sinks, and the level-tested logging call YLOG.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

class YLogger {
public:
    enum Level : int8_t {
        BANNER = -1,   // start-up banner and notices; every file sink writes them
        ERROR = 0,
        WARNING = 1,
        INFO = 2,
        DEBUG = 3,
        TRACE = 4,
        FINEST = 5,
    };

    // Clamps any configured number to the nearest level (256 stays FINEST, -7 becomes BANNER).
    static Level clampLevel(int64_t value);

    class Sink {
    public:
        explicit Sink(std::string name);
        virtual ~Sink();
        virtual bool valid() const = 0;
        virtual void print(Level level, const char* file, int line, std::string_view prefix,
                           std::string_view message) const = 0;
        // A sink that hands messages to a host which may unwind the stack (the engine's bailout)
        // says so: the logger runs it after every other sink, and calls after_message() once the
        // message's own buffers are released, where such a sink may resume the unwinding.
        virtual bool may_not_return() const { return false; }
        virtual void after_message() const {}

        const std::string& name() const { return name_; }
        Level level() const { return level_; }
        void setLevel(Level level) { level_ = level; }

    private:
        std::string name_;
        Level level_ = INFO;
    };

    // Appends to a regular file (a symbolic link, a FIFO or a device at the path is refused);
    // reopens nothing (the file is opened once). Each line is one write of its own and no
    // thread waits for another's: with O_APPEND the kernel keeps the lines of several threads
    // and processes whole.
    class FileSink : public Sink {
    public:
        explicit FileSink(const std::string& path);
        ~FileSink() override;
        // The process's standard error, whatever it is (for tools, never for the extension).
        static std::unique_ptr<FileSink> standardError();
        bool valid() const override;
        // Why the file was refused; empty when it is valid.
        const std::string& error() const;
        void print(Level level, const char* file, int line, std::string_view prefix,
                   std::string_view message) const override;

    private:
        FileSink();
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

    // The longest message text written; a longer one is cut and says how much was cut.
    static constexpr size_t MAX_MESSAGE_BYTES = 8192;
    // The text as sinks get it: control characters and bytes that are not UTF-8 escaped
    // ("\n", "\x00"), so that no text from outside forges a line, bounded to MAX_MESSAGE_BYTES.
    // One line feed that ends the text is dropped (the line ends anyway).
    static std::string sanitize(std::string_view text);

    static YLogger& instance();
    static void destroyInstance();

    // The highest level of any sink: a message above it is written nowhere.
    Level level() const { return level_; }
    // True once at least one valid sink was added.
    bool ready() const { return !sinks_.empty(); }

    // Takes ownership and sets the sink's level; sinks are added during start-up only, before
    // other threads log. A sink that is not valid is dropped: the result is false.
    bool addSink(std::unique_ptr<Sink> sink, Level level);

    // Formats with fmt and hands the text to the sinks. A format error writes
    // "Failed to format message: {}" in place of the text.
    template <typename... Args>
    void printf(Level level, const char* file, int line, fmt::format_string<Args...> format,
                Args&&... args) const {
        if (level > level_ || !ready())
            return;
        vprintf(level, file, line, format, fmt::make_format_args(args...));
    }

    void println(Level level, const char* file, int line, std::string_view text) const;

private:
    YLogger() = default;
    void vprintf(Level level, const char* file, int line, fmt::string_view format,
                 fmt::format_args args) const;
    // Hands a message to the admitting sinks; those that may not return run last.
    void deliver(Level level, const char* file, int line, std::string_view text) const;
    // Lets the admitting sinks that may not return finish, once the message's buffers are gone.
    void finish(Level level) const;

    std::vector<std::unique_ptr<Sink>> sinks_;
    Level level_ = BANNER;
};

// The logging call: tests the level before it evaluates its arguments.
#define YLOG(ylog_level_, ...)                                                           \
    do {                                                                                 \
        const YLogger& ylog_logger_ = YLogger::instance();                               \
        if (ylog_logger_.level() >= (ylog_level_))                                       \
            ylog_logger_.printf((ylog_level_), __FILE__, __LINE__, __VA_ARGS__);         \
    } while (0)
