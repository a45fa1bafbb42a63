// The toolbar on served requests of a real engine, where the statistics, the callables' calls
// and the plugins' lifetimes can be looked at directly: own time against callee time, recursion,
// the callables' time, callables that throw, tracing and untracing while a dispatch runs, and a
// PryxPlugin object used after the request's toolbar has ended.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pryx_engine.h"  // first: its JSON header before the engine's

#include "YTime.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "harness.h"
#include "hooks/norvphp_php_function.h"
#include "pryx/pryx_function.h"
#include "pryx/pryx_request.h"

namespace {

int64_t nanoseconds(YTime::Timestamp time) { return time.sec * 1000000000 + time.nsec; }

struct Times {
    uint64_t count = 0;
    int64_t inclusive = 0;  // ns
    int64_t own = 0;        // ns
};

PryxRequest* toolbar() {
    NorvPHP::Request* request = NORVPHP_G(globals) ? NORVPHP_G(globals)->request() : nullptr;
    return request ? request->feature<PryxRequest>() : nullptr;
}

// What a served request's PHP code left: its outcome, the statistics of every function called
// (read just before the request's end), and what it passed to pallix_test_call("seen", ...).
struct Served {
    pallix_embed::Outcome outcome;
    bool granted = false;
    std::map<std::string, Times> stats;
    std::vector<std::string> seen;

    const Times& of(const std::string& name) const {
        static const Times none;
        auto found = stats.find(name);
        return found == stats.end() ? none : found->second;
    }
};

Served serve(const std::string& php) {
    Served served;
    pallix_embed::define_function("seen", [&](zval* args, uint32_t count, zval*) {
        for (uint32_t i = 0; i < count; ++i) {
            zend_string* text = zval_get_string(&args[i]);
            served.seen.emplace_back(ZSTR_VAL(text), ZSTR_LEN(text));
            zend_string_release(text);
        }
    });
    pallix_embed::define_function("toolbar", [&](zval*, uint32_t, zval*) {
        served.seen.emplace_back(toolbar() != nullptr && toolbar()->enabled_for_request() ? "serving" : "ended");
    });
    pallix_embed::RequestSetup setup;
    setup.query_string = "pryxtok=" + pryx_engine::token();
    setup.after_rinit = [&] { served.granted = toolbar() != nullptr && toolbar()->enabled_for_request(); };
    setup.before_rshutdown = [&] {
        if (PryxRequest* pryx = toolbar()) {
            const YTime::Timestamp now = YTime::monotonicClock();
            for (const auto& wrapper : pryx->functions()) {
                const NorvPHP::CallStats& stats = wrapper->function().stats;
                served.stats[wrapper->full_name().c_str()] = {stats.count, nanoseconds(inclusive_time_now(stats, now)),
                                                             nanoseconds(exclusive_time_now(stats, now))};
            }
        }
    };
    {
        pallix_embed::Request request(setup);
        served.outcome = request.run(php);
    }
    pallix_embed::define_function("seen", [](zval*, uint32_t, zval*) {});
    return served;
}

constexpr int64_t kMs = 1000000;

class Toolbar : public testing::Test {
protected:
    // The token key arrives with the daemon's configuration, some time after the first request.
    static void SetUpTestSuite() {
        for (int i = 0; i < 200 && !granted_; ++i) {
            granted_ = serve("").granted;
            if (!granted_)
                usleep(50 * 1000);
        }
    }
    void SetUp() override { ASSERT_TRUE(granted_) << "the token key never arrived"; }

    static inline bool granted_ = false;
};

// Every clock reading serves both sides of a transition, so a function's own time and its
// callees' inclusive times add up to its inclusive time to the nanosecond; a recursive
// function's inclusive time is its outermost calls' only.
TEST_F(Toolbar, OwnTimeLeavesOutCalleesAndRecursionCountsOnce) {
    const Served served = serve(R"(
        function nap_a() { usleep(10000); }
        function nap_b() { usleep(20000); }
        function nap_c() { usleep(10000); }
        function middle() { nap_b(); }
        function outer() { nap_a(); middle(); }
        function countdown($n) { nap_c(); return $n > 0 ? countdown($n - 1) : 0; }
        outer();
        $start = hrtime(true);
        countdown(3);
        pallix_test_call("seen", hrtime(true) - $start);
    )");
    ASSERT_TRUE(served.granted);
    ASSERT_TRUE(served.outcome.uncaught.empty()) << served.outcome.uncaught;
    const Times outer = served.of("outer"), middle = served.of("middle"), nap_a = served.of("nap_a"),
                nap_b = served.of("nap_b"), countdown = served.of("countdown"), nap_c = served.of("nap_c");
    EXPECT_EQ(outer.count, 1u);
    EXPECT_EQ(countdown.count, 4u);
    EXPECT_EQ(nap_c.count, 4u);
    EXPECT_EQ(served.of("usleep").count, 6u);

    EXPECT_EQ(outer.own + nap_a.inclusive + middle.inclusive, outer.inclusive);
    EXPECT_EQ(middle.own + nap_b.inclusive, middle.inclusive);
    EXPECT_GE(nap_b.inclusive, 20 * kMs);

    EXPECT_EQ(countdown.own + nap_c.inclusive, countdown.inclusive);
    EXPECT_GE(countdown.inclusive, 40 * kMs);
    ASSERT_EQ(served.seen.size(), 1u);
    EXPECT_LE(countdown.inclusive, std::stoll(served.seen[0]));  // four levels, counted once
}

// The callables' time is inside the caller's inclusive time and in nobody's own time: not the
// traced function's, not its caller's after an enter or a leave, and not a recursive traced
// function's outer levels'. Each callable says when it started and ended.
TEST_F(Toolbar, CallablesTimeIsNoFunctionsOwnTime) {
    const Served served = serve(R"(
        function leaf() { usleep(5000); }
        function callee() { leaf(); }
        function caller() { callee(); }
        function nap_c() { usleep(2000); }
        function countdown($n) { nap_c(); return $n > 0 ? countdown($n - 1) : 0; }
        $p = new PryxPlugin("timing", true);
        $slow = function ($context, &$storage) {
            $start = hrtime(true);
            usleep(20000);
            pallix_test_call("seen", $context["functionName"], $context["functionArgs"][0] ?? -1, $start, hrtime(true));
        };
        $p->traceFunction("callee", $slow, $slow);
        $p->traceFunction("countdown", $slow, $slow);
        caller();
        countdown(2);
    )");
    ASSERT_TRUE(served.granted);
    ASSERT_TRUE(served.outcome.uncaught.empty()) << served.outcome.uncaught;
    struct Callable {
        std::string function;
        int64_t arg, start, end;
    };
    std::vector<Callable> callables;
    for (size_t i = 0; i + 3 < served.seen.size(); i += 4)
        callables.push_back({served.seen[i], std::stoll(served.seen[i + 1]), std::stoll(served.seen[i + 2]),
                             std::stoll(served.seen[i + 3])});
    // callee's enter and leave, then countdown's enters for 2, 1, 0 and leaves for 0, 1, 2.
    ASSERT_EQ(callables.size(), 8u);
    const Times caller = served.of("caller"), callee = served.of("callee"), leaf = served.of("leaf"),
                countdown = served.of("countdown"), nap_c = served.of("nap_c");
    ASSERT_EQ(countdown.count, 3u);

    const Callable& enter = callables[0];
    const Callable& leave = callables[1];
    EXPECT_EQ(callee.own + leaf.inclusive, callee.inclusive);
    EXPECT_LE(callee.inclusive, leave.start - enter.end);
    EXPECT_GE(caller.inclusive - caller.own - callee.inclusive, (enter.end - enter.start) + (leave.end - leave.start));
    // The inner levels' callables ran inside the outermost call.
    int64_t inner = 0;
    for (const Callable& c : callables)
        if (c.function == "countdown" && c.arg < 2)
            inner += c.end - c.start;
    EXPECT_GE(inner, 4 * 20 * kMs);
    EXPECT_GE(countdown.own, 0);
    EXPECT_GE(countdown.inclusive - countdown.own - nap_c.inclusive, inner);
}

// An exception that a callable throws never reaches the function's body or its caller, and an
// exception of the function's own reaches its caller unchanged past a throwing leave callable.
TEST_F(Toolbar, CallablesThatThrowChangeNothingOfTheCall) {
    struct Case {
        const char* enter;
        const char* leave;
        bool body_throws;
        const char* page;
    };
    const Case cases[] = {
        {"$boom", "null", false, "body|r|after"},
        {"null", "$boom", false, "body|r|after"},
        {"$boom", "$boom", true, "body|caught RuntimeException own|after"},
        {"null", "$boom", true, "body|caught RuntimeException own|after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enter) + " " + c.leave + (c.body_throws ? " body throws" : ""));
        const Served served = serve(std::string(R"(
            function traced($throw) {
                echo "body|";
                if ($throw) throw new RuntimeException("own");
                return "r";
            }
            $p = new PryxPlugin("throws", true);
            $boom = function () { throw new LogicException("from a callable"); };
            $p->traceFunction("traced", )") + c.enter + ", " + c.leave + R"();
            try {
                echo traced()" + (c.body_throws ? "true" : "false") + R"(), "|";
            } catch (Throwable $e) {
                echo "caught ", get_class($e), " ", $e->getMessage(), "|";
            }
            echo "after";
        )");
        ASSERT_TRUE(served.granted);
        EXPECT_EQ(served.outcome.output, c.page);
        EXPECT_TRUE(served.outcome.uncaught.empty()) << served.outcome.uncaught;
        EXPECT_FALSE(served.outcome.bailed_out);
        EXPECT_EQ(served.of("traced").count, 1u);
    }
}

// A callable that untraces its own function, tries to trace it again, and traces another one:
// the call in progress keeps its leave callable, the retrace is refused while that call runs,
// the other function is traced from its next call on, and untraced functions call nothing.
TEST_F(Toolbar, TracingAndUntracingWhileADispatchRuns) {
    const Served served = serve(R"(
        function traced_a() { return "a"; }
        function traced_b() { return "b"; }
        $p = new PryxPlugin("dispatch", true);
        $p->traceFunction("traced_a", function ($context, &$storage) use ($p) {
            pallix_test_call("seen", "enter a");
            pallix_test_call("seen", $p->untraceFunction("traced_a") ? "untraced a" : "kept a");
            $again = $p->traceFunction("traced_a", function () { pallix_test_call("seen", "new enter a"); }, null);
            pallix_test_call("seen", $again ? "retraced a" : "refused a");
            $p->traceFunction("traced_b", function () { pallix_test_call("seen", "enter b"); }, null);
            $p->traceFunction("\\traced_c", function () { pallix_test_call("seen", "enter c"); }, null);
            $p->untraceFunction("traced_c");
        }, function ($context, &$storage) {
            pallix_test_call("seen", "leave a");
        });
        echo traced_a(), traced_b(), traced_a(), traced_b();
        pallix_test_call("seen", $p->hasTraceFunction("traced_a") ? "a traced" : "a not traced");
        pallix_test_call("seen", $p->traceFunction("traced_a", null, function () {
            pallix_test_call("seen", "late leave a");
        }) ? "retraced a" : "refused a");
        echo traced_a();
    )");
    ASSERT_TRUE(served.granted);
    EXPECT_EQ(served.outcome.output, "abab" "a");
    EXPECT_TRUE(served.outcome.uncaught.empty()) << served.outcome.uncaught;
    EXPECT_EQ(served.seen, (std::vector<std::string>{"enter a", "untraced a", "refused a", "leave a", "enter b",
                                                     "enter b", "a not traced", "retraced a", "late leave a"}));
}

// A PryxPlugin object kept in a static and used by code that runs after the toolbar's end (a
// session save handler writes after the extensions' request end) finds no plugin: every method
// answers as for an object without one, and nothing reaches the freed native plugin.
TEST_F(Toolbar, PluginObjectUsedAfterTheToolbarEndedFindsNoPlugin) {
    const Served served = serve(R"(
        function keeper() {
            static $plugin = null;
            if ($plugin === null) {
                $plugin = new PryxPlugin("kept", true);
                $plugin->traceFunction("traced", function () {}, null);
            }
            return $plugin;
        }
        class Handler implements SessionHandlerInterface {
            function open($path, $name): bool { return true; }
            function close(): bool { return true; }
            function read($id): string|false { return ""; }
            function write($id, $data): bool {
                pallix_test_call("toolbar");
                $p = keeper();
                pallix_test_call("seen", var_export($p->isEnabled(), true), var_export($p->hasTraceFunction("traced"), true),
                                 var_export($p->traceFunction("other", function () {}, null), true),
                                 var_export($p->untraceFunction("traced"), true));
                $p->setEnabled(true);
                $p->setEnabledAfter("traced");
                return true;
            }
            function destroy($id): bool { return true; }
            function gc($max): int|false { return 0; }
        }
        function traced() {}
        ini_set("session.use_cookies", "0");
        ini_set("session.cache_limiter", "");
        session_set_save_handler(new Handler(), false);  // written at the session's request end
        session_id("kept-plugin");
        session_start();
        $_SESSION["x"] = 1;
        $p = keeper();
        pallix_test_call("toolbar");
        pallix_test_call("seen", var_export($p->isEnabled(), true), var_export($p->hasTraceFunction("traced"), true));
        traced();
    )");
    ASSERT_TRUE(served.granted);
    EXPECT_TRUE(served.outcome.uncaught.empty()) << served.outcome.uncaught;
    EXPECT_EQ(served.seen, (std::vector<std::string>{"serving", "true", "true", "ended", "false", "false", "false", "false"}));
}

}  // namespace
