// The firewall at the C boundary: no exception leaves it, the failure path runs, the exception is
// logged, and a bailout a sandbox caught resumes there.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "YLogger.h"
#include "harness.h"
#include "engine/norvphp_firewall.h"

namespace {

// Keeps the error lines the process logs.
class ErrorLines : public YLogger::Sink {
public:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        static const bool added = YLogger::instance().addSink(std::make_unique<ErrorLines>(), YLogger::ERROR);
        (void)added;
        return kept;
    }
    ErrorLines() : Sink("test errors") {}
    bool valid() const override { return true; }
    void print(YLogger::Level, const char*, int, std::string_view, std::string_view message) const override {
        lines().emplace_back(message);
    }
};

TEST(Firewall, TakesTheFailurePathAndLogsWhatWasThrown) {
    struct Case {
        void (*thrower)();
        const char* logged;
    } cases[] = {
        {[] { throw std::runtime_error("boom"); }, "Unexpected exception in test entry: boom"},
        {[] { throw 42; }, "Unexpected exception in test entry: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ErrorLines::lines().clear();
        const int result = NorvPHP::firewall(
            "test entry", [&] { c.thrower(); return 1; }, [] { return -1; });
        EXPECT_EQ(result, -1);
        bool failed = false;
        NorvPHP::firewall("test entry", [&] { c.thrower(); }, [&] { failed = true; });
        EXPECT_TRUE(failed);
        EXPECT_EQ(ErrorLines::lines(), (std::vector<std::string>{c.logged, c.logged}));
    }
    ErrorLines::lines().clear();
    EXPECT_EQ(NorvPHP::firewall("test entry", [] { return 7; }, [] { return -1; }), 7);
    EXPECT_TRUE(ErrorLines::lines().empty());
}

// PHP names strerror(errno) after calls that set none: what the body's system calls leave in
// errno is gone once the entry point returns, on every path.
TEST(Firewall, GivesErrnoBackAsTheEntryPointFoundIt) {
    const auto sets_errno = [] { errno = ECONNREFUSED; };
    errno = 0;
    NorvPHP::firewall("test entry", sets_errno);
    EXPECT_EQ(errno, 0);
    errno = ENOENT;
    EXPECT_EQ(NorvPHP::firewall("test entry", [&] { sets_errno(); return 1; }), 1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    NorvPHP::firewall("test entry", [&] { sets_errno(); throw std::runtime_error("boom"); }, [] { errno = EIO; });
    EXPECT_EQ(errno, 0);
}

// A server that ends its worker from a signal handler (which frees memory) must not interrupt a
// body inside malloc: the signal arrives once the body is done, inside a request (the engine's
// deferral) and outside one (a mask).
volatile sig_atomic_t g_signal_arrived = 0;

TEST(Firewall, HoldsBackAServersSignalUntilTheBodyIsDone) {
    struct sigaction handler {}, previous{};
    handler.sa_handler = [](int) { g_signal_arrived = 1; };
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &handler, &previous), 0);
    for (const bool in_request : {true, false}) {
        SCOPED_TRACE(in_request ? "in a request" : "outside a request");
        // Installed before the request starts, as a server's handler is, so the engine wraps it.
        std::optional<pallix_embed::Request> request;
        if (in_request)
            request.emplace();
        g_signal_arrived = 0;
        bool during = true;
        NorvPHP::firewall("test entry", [&] {
            raise(SIGUSR2);
            during = g_signal_arrived != 0;
        });
        EXPECT_FALSE(during);
        EXPECT_TRUE(g_signal_arrived);
    }
    sigaction(SIGUSR2, &previous, nullptr);
}

TEST(Firewall, ResumesABailoutThatASandboxCaught) {
    pallix_embed::Request request;
    volatile bool resumed = false;
    volatile bool returned = false;
    zend_try {
        NorvPHP::Sandbox::catch_bailout([] { zend_bailout(); });
        NorvPHP::firewall("test entry", [] {});
        returned = true;
    }
    zend_catch { resumed = true; }
    zend_end_try();
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(NorvPHP::Sandbox::bailout_pending());
}

}  // namespace
