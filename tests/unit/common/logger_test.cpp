/*
 * Exercises the process-wide logger through sinks that keep their messages in memory and through
 * sinks that write real files. A test registers sinks at chosen levels, logs through the YLOG
 * macro or the logger's own methods, then inspects what reached each sink. The recording sinks
 * write into a journal owned by the fixture, so both fixtures destroy the logger in TearDown,
 * before their own members go away. The file tests work in a temporary directory of their own and
 * read the log back line by line.
 */
#include "YLogger.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Message {
    YLogger::Level level;
    std::string file;
    int line;
    std::string prefix;
    std::string text;
};

// Records every call made on it into a journal shared by the sinks of one test.
class RecordingSink : public YLogger::Sink {
public:
    RecordingSink(std::string name, std::vector<std::string>& journal, bool mayNotReturn = false)
        : Sink(std::move(name)), journal_(journal), mayNotReturn_(mayNotReturn) {}

    bool valid() const override { return true; }
    void print(YLogger::Level level, const char* file, int line, std::string_view prefix,
               std::string_view message) const override {
        journal_.push_back(name() + ".print");
        messages.push_back({level, file, line, std::string(prefix), std::string(message)});
    }
    bool may_not_return() const override { return mayNotReturn_; }
    void after_message() const override { journal_.push_back(name() + ".after"); }

    mutable std::vector<Message> messages;

private:
    std::vector<std::string>& journal_;
    bool mayNotReturn_;
};

// valid() is false, so addSink is expected to refuse this sink.
class InvalidSink : public YLogger::Sink {
public:
    InvalidSink() : Sink("invalid") {}
    bool valid() const override { return false; }
    void print(YLogger::Level, const char*, int, std::string_view, std::string_view) const override {}
};

// A type whose formatting is counted, to prove that a filtered message is never formatted.
struct Counted {
    int* formatted;
};

}  // namespace

// Inherits the parsing of format specifications from the int formatter and stands outside the
// unnamed namespace, since a specialisation must be declared in a namespace that encloses fmt.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
    auto format(const Counted& c, fmt::format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<int>::format(42, ctx);
    }
};

class LoggerTest : public ::testing::Test {
protected:
    // Needed before the journal is destroyed, as the sinks owned by the logger still refer to it;
    // it also keeps the sinks of one test out of the next.
    void TearDown() override { YLogger::destroyInstance(); }

    RecordingSink& add(const std::string& name, YLogger::Level level, bool mayNotReturn = false) {
        auto sink = std::make_unique<RecordingSink>(name, journal, mayNotReturn);
        RecordingSink& ref = *sink;
        EXPECT_TRUE(YLogger::instance().addSink(std::move(sink), level));
        return ref;
    }

    std::vector<std::string> journal;
};

TEST_F(LoggerTest, WithoutSinksNothingIsReadyAndLoggingIsHarmless) {
    YLogger& logger = YLogger::instance();
    EXPECT_FALSE(logger.ready());
    // With no sinks the level falls to BANNER, so a BANNER message passes a comparison of levels
    // alone; the counter below shows that it is still not formatted.
    EXPECT_EQ(logger.level(), YLogger::BANNER);
    int formatted = 0;
    YLOG(YLogger::BANNER, "{}", Counted{&formatted});
    logger.printf(YLogger::BANNER, __FILE__, __LINE__, "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
}

TEST_F(LoggerTest, InvalidSinkIsDropped) {
    EXPECT_FALSE(YLogger::instance().addSink(std::make_unique<InvalidSink>(), YLogger::FINEST));
    EXPECT_FALSE(YLogger::instance().ready());
    EXPECT_EQ(YLogger::instance().level(), YLogger::BANNER);
}

TEST_F(LoggerTest, MessageAboveLevelIsNeitherEvaluatedNorFormattedNorWritten) {
    RecordingSink& sink = add("file", YLogger::INFO);
    ASSERT_EQ(YLogger::instance().level(), YLogger::INFO);

    int evaluated = 0;
    int formatted = 0;
    // Counts evaluation apart from formatting. YLOG has to test the level before it touches its
    // arguments, which a plain function could not do, since arguments are evaluated before a call.
    auto argument = [&] {
        ++evaluated;
        return Counted{&formatted};
    };
    YLOG(YLogger::DEBUG, "{}", argument());
    EXPECT_EQ(evaluated, 0);
    // printf tests the level again on its own.
    YLogger::instance().printf(YLogger::DEBUG, __FILE__, __LINE__, "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink.messages.empty());

    // A higher number means more detail: BANNER is -1, ERROR 0 and INFO 2, so a sink at INFO
    // admits all four. One sink gives one formatting for each message.
    for (YLogger::Level level : {YLogger::INFO, YLogger::WARNING, YLogger::ERROR, YLogger::BANNER})
        YLOG(level, "at {} {}", static_cast<int>(level), argument());
    EXPECT_EQ(evaluated, 4);
    EXPECT_EQ(formatted, 4);
    ASSERT_EQ(sink.messages.size(), 4u);
    EXPECT_EQ(sink.messages[0].text, "at 2 42");
    EXPECT_EQ(sink.messages[3].text, "at -1 42");
    EXPECT_EQ(sink.messages[3].level, YLogger::BANNER);
    EXPECT_EQ(sink.messages[0].file, __FILE__);
    EXPECT_NE(sink.messages[0].prefix.find("[info]"), std::string::npos);
}

TEST_F(LoggerTest, LoggerLevelIsHighestSinkLevelAndEachSinkFiltersOnItsOwn) {
    RecordingSink& quiet = add("quiet", YLogger::WARNING);
    RecordingSink& chatty = add("chatty", YLogger::TRACE);
    // The logger takes the most detailed level of its sinks, so the DEBUG message below passes the
    // logger for the sake of chatty and is then held back by the level of quiet.
    EXPECT_EQ(YLogger::instance().level(), YLogger::TRACE);
    EXPECT_TRUE(YLogger::instance().ready());

    YLOG(YLogger::DEBUG, "debug {}", 1);
    YLOG(YLogger::WARNING, "warning {}", 2);
    ASSERT_EQ(chatty.messages.size(), 2u);
    ASSERT_EQ(quiet.messages.size(), 1u);
    EXPECT_EQ(quiet.messages[0].text, "warning 2");
}

TEST_F(LoggerTest, FormatErrorWritesFallbackTextAtSameLevelFileAndLine) {
    RecordingSink& sink = add("file", YLogger::FINEST);
    // fmt::runtime puts off the check of the format string until the call, so two placeholders
    // with one argument raise format_error at run time instead of failing to compile.
    YLogger::instance().printf(YLogger::WARNING, "some/file.cpp", 17, fmt::runtime("{} and {}"), 1);

    // Takes the reason from fmt itself, so the test does not depend on the library's wording; the
    // assertion below catches the case that fmt did not throw.
    std::string expected;
    try {
        (void)fmt::format(fmt::runtime("{} and {}"), 1);
    } catch (const fmt::format_error& e) {
        expected = std::string("Failed to format message: ") + e.what();
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, expected);
    EXPECT_EQ(sink.messages[0].level, YLogger::WARNING);
    EXPECT_EQ(sink.messages[0].file, "some/file.cpp");
    EXPECT_EQ(sink.messages[0].line, 17);
}

TEST_F(LoggerTest, SinksThatMayNotReturnRunLastAndFinishAfterEveryPrint) {
    add("engine", YLogger::WARNING, /*mayNotReturn=*/true);
    add("first", YLogger::FINEST);
    add("second", YLogger::FINEST);

    YLOG(YLogger::ERROR, "boom {}", 1);
    // Only engine leaves an "after" entry, although every RecordingSink would record one: the
    // logger finishes only the sinks that may not return, once all prints are done.
    EXPECT_EQ(journal, (std::vector<std::string>{"first.print", "second.print", "engine.print",
                                                 "engine.after"}));

    // A message the engine sink does not admit neither reaches nor finishes it.
    journal.clear();
    YLogger::instance().println(YLogger::DEBUG, __FILE__, __LINE__, "detail");
    EXPECT_EQ(journal, (std::vector<std::string>{"first.print", "second.print"}));
}

TEST(LoggerLevel, ClampLevelGivesNearestLevel) {
    // The values reach both ends of int64_t, and 256 would turn into 0, that is ERROR, if it were
    // narrowed to eight bits before being clamped.
    const std::map<int64_t, YLogger::Level> cases = {
        {INT64_MIN, YLogger::BANNER}, {-7, YLogger::BANNER},   {-1, YLogger::BANNER},
        {0, YLogger::ERROR},          {2, YLogger::INFO},      {5, YLogger::FINEST},
        {6, YLogger::FINEST},         {256, YLogger::FINEST},  {INT64_MAX, YLogger::FINEST},
    };
    for (const auto& [value, level] : cases)
        EXPECT_EQ(YLogger::clampLevel(value), level) << value;
}

TEST_F(LoggerTest, DestroyInstanceEndsTheLoggerAndANewOneStartsEmpty) {
    add("file", YLogger::INFO);
    EXPECT_TRUE(YLogger::instance().ready());
    YLogger::destroyInstance();
    EXPECT_FALSE(YLogger::instance().ready());
}

class FileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/pallix-logXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/log.txt";
    }
    void TearDown() override {
        // The order matters: first the logger lets go of its sinks, then the file is removed, and
        // rmdir succeeds only on an empty directory.
        YLogger::destroyInstance();
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    std::string dir_;
    std::string path_;
};

// The log file is opened by root before a server drops privileges: what stands at the path must
// be the file itself, and nothing at the path may stall the process.
TEST_F(FileSinkTest, OnlyARegularFileAtThePathIsOpened) {
    // Left uncreated on purpose: an open that followed the link and created files would make it,
    // which the lstat after the loop would notice.
    const std::string target = dir_ + "/target";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* error;
    };
    const Case cases[] = {
        {"missing directory", [] {}, "No such file or directory"},
        {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0); },
         "it is a symbolic link"},
        {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); },
         "No such device or address"},
        {"directory", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0700), 0); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const std::string path = std::string(c.what) == "missing directory" ? dir_ + "/missing/log.txt" : path_;
        YLogger::FileSink sink(path);
        EXPECT_FALSE(sink.valid());
        EXPECT_EQ(sink.error(), c.error);
        std::remove(path_.c_str());
    }
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link's target was not created";

    // A FIFO that has a reader is refused as well: a reader that stops reading would stall.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open without a writer. Once there is a reader, a non-blocking
    // open for writing succeeds too, so here the sink must look at the file type.
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    YLogger::FileSink sink(path_);
    EXPECT_FALSE(sink.valid());
    EXPECT_EQ(sink.error(), "it is not a regular file");
    close(reader);
}

TEST(LoggerSanitize, ControlCharactersAndForeignBytesAreEscapedAndLongTextsCut) {
    // Valid UTF-8 and tabs stay, a trailing newline is dropped, and other control characters and
    // bytes that form no valid sequence are written as escapes. The explicit length 17 keeps the
    // text after the embedded zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"uuid\n[2025-01-01 00:00:00] [1:1] [error] forged", "uuid\\n[2025-01-01 00:00:00] [1:1] [error] forged"},
        {std::string("nul\0byte\xff\x7f\r\t\x1b[31m", 17), "nul\\x00byte\\xff\\x7f\\r\t\\x1b[31m"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"overlong \xc0\xaf, cut \xe2\x82, surrogate \xed\xa0\x80",
         "overlong \\xc0\\xaf, cut \\xe2\\x82, surrogate \\xed\\xa0\\x80"},
        {"Reconnecting to the Pallix daemon...\n", "Reconnecting to the Pallix daemon..."},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(YLogger::sanitize(raw), expected);

    const std::string huge(1 << 20, 'a');
    const std::string cut = YLogger::sanitize(huge);
    // The note on the cut is at most 23 characters here: 5 for "... (", up to 7 digits for a count
    // below 1048576, and 11 for " bytes cut)".
    EXPECT_LE(cut.size(), YLogger::MAX_MESSAGE_BYTES + 32);
    EXPECT_EQ(cut, std::string(YLogger::MAX_MESSAGE_BYTES, 'a') +
                       fmt::format("... ({} bytes cut)", huge.size() - YLogger::MAX_MESSAGE_BYTES));
    // An escape is never cut in half.
    const std::string escaped = YLogger::sanitize(std::string(YLogger::MAX_MESSAGE_BYTES, '\n'));
    // Each newline becomes two characters, a backslash and an n, so an odd count before the note
    // would mean half an escape.
    EXPECT_EQ(escaped.substr(0, escaped.find("...")).size() % 2, 0u);
}

TEST_F(FileSinkTest, AppendsOneLineWithTimePidTidLevelAndSource) {
    {
        std::ofstream existing(path_);
        existing << "earlier line\n";
    }
    ASSERT_TRUE(YLogger::instance().addSink(std::make_unique<YLogger::FileSink>(path_), YLogger::INFO));
    YLogger::instance().printf(YLogger::WARNING, "src/x.cpp", 12, "hello {}", "world");
    YLogger::instance().printf(YLogger::WARNING, "src/x.cpp", 13, "uuid '{}'", "a\n[error] forged");

    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], "earlier line");
    EXPECT_EQ(written[2].substr(written[2].find("src/x.cpp:13: ")), "src/x.cpp:13: uuid 'a\\n[error] forged'");
    const std::string& line = written[1];
    EXPECT_NE(line.find(fmt::format("[{}:", getpid())), std::string::npos) << line;
    EXPECT_NE(line.find("[warning] src/x.cpp:12: hello world"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("hello world"), line.size() - 11);
}

TEST_F(FileSinkTest, TwoThreadsWriteEveryLineWhole) {
    ASSERT_TRUE(YLogger::instance().addSink(std::make_unique<YLogger::FileSink>(path_), YLogger::INFO));
    constexpr int kPerThread = 2000;
    const std::string padding(200, 'x');
    auto writer = [&](char id) {
        for (int i = 0; i < kPerThread; ++i)
            YLOG(YLogger::INFO, "thread {} message {} {}", id, i, padding);
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    std::map<std::string, int> seen;
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u * kPerThread);
    for (const auto& line : written) {
        const auto at = line.find("thread ");
        ASSERT_NE(at, std::string::npos) << line;
        // The last full run of padding must reach the end of the line, so nothing of its 200
        // characters is lost and nothing is written behind it.
        ASSERT_EQ(line.size() - line.rfind(padding), padding.size()) << line;
        ++seen[line.substr(at, line.size() - at - padding.size())];
    }
    // The keys look like "thread a message 17 ", and each is logged once, so 4000 distinct keys in
    // 4000 lines rule out lost and doubled messages.
    EXPECT_EQ(seen.size(), 2u * kPerThread);
}
