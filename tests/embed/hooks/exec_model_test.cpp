// The execution model on the real engine: callbacks registered on the execution, error and SAPI
// hooks, and the conversion of PHP values. Its binaries run as "cli-server", where requests are
// traced, with the opcode cache off and on (exec_model_engine*.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_globals.h"
#include "hooks/norvphp_php_exception.h"
#include "hooks/norvphp_sapi_handler.h"
#include "hooks/norvphp_stack_trace.h"
#include "hooks/norvphp_value_conversion.h"

namespace {

using NorvPHP::PhpFrame;
using NorvPHP::PhpFunction;

NorvPHP::ExecHandler& exec() { return *NorvPHP::ExecHandler::instance(); }

std::string name_of(PhpFunction& function) { return std::string(function.full_name().view()); }

// Every callback list of the execution hook, recording what it saw as one line per event.
struct Recorder {
    std::vector<std::string> events;

    void add(const char* what, const PhpFrame& frame, PhpFunction& function) {
        events.push_back(std::string(what) + " " + name_of(function) + (frame.has(PhpFrame::VALID) ? "" : " !valid"));
    }

    // Registers on every list; per-name callbacks for the internal function named.
    void register_all(const std::string& per_name) {
        exec().onEnterUserFunction([this](PhpFrame& f, PhpFunction& fn) { add("enter", f, fn); });
        exec().onReturnUserFunction([this](const PhpFrame& f, PhpFunction& fn) { add("return", f, fn); });
        exec().onLeaveUserFunction([this](const PhpFrame& f, PhpFunction& fn) { add("leave", f, fn); });
        exec().onEnterInternalFunction([this](PhpFrame& f, PhpFunction& fn) { add("enter", f, fn); });
        exec().onLeaveInternalFunction([this](const PhpFrame& f, PhpFunction& fn) { add("leave", f, fn); });
        exec().onEnterInternalFunction(per_name, [this](PhpFrame& f, PhpFunction& fn) { add("enter-named", f, fn); });
        exec().onLeaveInternalFunction(per_name, [this](const PhpFrame& f, PhpFunction& fn) { add("leave-named", f, fn); });
    }

    std::vector<std::string> of(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& event : events)
            if (event.find(" " + name) != std::string::npos)
                found.push_back(event);
        return found;
    }
};

using Lines = std::vector<std::string>;

// A request whose callbacks are registered right after the extension's activation.
pallix_embed::RequestSetup registering(std::function<void()> registration) {
    pallix_embed::RequestSetup setup;
    setup.after_activate = std::move(registration);
    return setup;
}

TEST(ExecHook, InternalCallbacksRunGeneralFirstOnEnterAndPerNameFirstOnLeave) {
    Recorder recorder;
    pallix_embed::Request request(registering([&] { recorder.register_all("str_repeat"); }));
    // Arguments that are not constants: the opcode cache computes a constant call at compile time.
    request.run("function f($s) { return str_repeat($s, 2) . STR_REPEAT($s, 1); } f('a');");
    // The per-name key is the engine's own spelling: "STR_REPEAT" reaches the same function.
    EXPECT_EQ(recorder.of("str_repeat"), (Lines{"enter str_repeat", "enter-named str_repeat", "leave-named str_repeat",
                                                "leave str_repeat", "enter str_repeat", "enter-named str_repeat",
                                                "leave-named str_repeat", "leave str_repeat"}));
    EXPECT_EQ(recorder.of("f"), (Lines{"enter f", "return f", "leave f"}));
}

TEST(ExecHook, TrampolinesAndFakeClosuresAreNotObserved) {
    Recorder recorder;
    pallix_embed::Request request(registering([&] { recorder.register_all("strtoupper"); }));
    const auto outcome = request.run(R"(
        class M { function __call($n, $a) { return $n; } static function __callStatic($n, $a) { return $n; } }
        $f = Closure::fromCallable('strtoupper');
        echo (new M)->one(), M::two(), $f('x');)");
    EXPECT_EQ(outcome.output, "onetwoX");
    EXPECT_EQ(recorder.of("strtoupper"), Lines{});
    EXPECT_EQ(recorder.of("M::__call"), (Lines{"enter M::__call", "return M::__call", "leave M::__call",
                                               "enter M::__callStatic", "return M::__callStatic",
                                               "leave M::__callStatic"}));
    EXPECT_TRUE(recorder.of("M::one").empty());
}

TEST(ExecHook, FatalErrorInAnInternalCallEndsEveryOpenFrameWithValidClear) {
    Recorder recorder;
    pallix_embed::Request request(registering([&] { recorder.register_all("trigger_error"); }));
    const auto outcome = request.run(
        "function f() { trigger_error('boom', E_USER_ERROR); } function g() { f(); } g();");
    EXPECT_TRUE(outcome.bailed_out);
    const Lines expected{"leave-named trigger_error !valid", "leave trigger_error !valid", "leave f !valid",
                         "leave g !valid", "leave {main} !valid"};
    const Lines tail(recorder.events.end() - static_cast<long>(expected.size()), recorder.events.end());
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(exec().top_frame(), nullptr);
}

// A fatal error of the compiler passes no internal call: the engine's own end of the open calls
// leaves g, cut short; every frame gets exactly one leave.
TEST(ExecHook, CallsOpenAtRequestEndAreEndedOnce) {
    Recorder recorder;
    pallix_embed::Request request(registering([&] { recorder.register_all("none"); }));
    const auto outcome = request.run("function g() { eval('function h() {} function h() {}'); } g();");
    EXPECT_TRUE(outcome.bailed_out);
    request.end();
    EXPECT_EQ(recorder.of("g"), (Lines{"enter g", "leave g !valid"}));
    size_t main_leaves = 0;
    for (const std::string& event : recorder.of("{main}"))
        main_leaves += event.starts_with("leave");
    EXPECT_EQ(main_leaves, 1u);
}

// Functions whose enters and leaves do not pair up, as "name enters/leaves".
Lines unpaired(const Recorder& recorder) {
    std::map<std::string, std::pair<int, int>> counts;
    for (const std::string& event : recorder.events) {
        const size_t space = event.find(' ');
        const std::string what = event.substr(0, space);
        std::string name = event.substr(space + 1);
        name = name.substr(0, name.find(' '));
        if (what == "enter")
            ++counts[name].first;
        else if (what == "leave")
            ++counts[name].second;
    }
    Lines found;
    for (const auto& [name, count] : counts)
        if (count.first != count.second)
            found.push_back(name + " " + std::to_string(count.first) + "/" + std::to_string(count.second));
    return found;
}

// Code that suspends and resumes calls, or ends them early: every entered frame gets exactly one
// leave, nothing stays on the stack, and the engine goes on.
TEST(ExecHook, SuspendedAndCutShortCallsLeaveOnceEach) {
    struct Case {
        const char* name;
        const char* php;
        const char* output;
    };
    const Case cases[] = {
        {"generator", "function gen() { yield 1; yield str_repeat('b', 2); } function g() { foreach (gen() as $v) echo $v; } g();",
         "1bb"},
        {"generator left unfinished", "function gen() { yield 1; yield 2; } $g = gen(); echo $g->current(); unset($g);", "1"},
        {"fiber", R"(function inner() { return Fiber::suspend(str_repeat('a', 1)); }
                     function outer() { return inner() . 'c'; }
                     $f = new Fiber('outer'); echo $f->start(); $f->resume('b'); echo $f->getReturn();)",
         "abc"},
        {"fiber inside a fiber", R"(function leaf() { Fiber::suspend(1); return 'x'; }
                     $outer = new Fiber(function () { $in = new Fiber('leaf'); $in->start(); Fiber::suspend(2);
                                                      $in->resume(); return $in->getReturn(); });
                     $outer->start(); $outer->resume(); echo $outer->getReturn();)",
         "x"},
        {"exception through user and internal frames",
         "function t() { throw new Exception('e'); } function c() { array_map('t', [1]); } try { c(); } catch (Exception $e) { echo 'caught'; }",
         "caught"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        pallix_embed::Request request(registering([&] { recorder.register_all("str_repeat"); }));
        const auto outcome = request.run(c.php);
        EXPECT_EQ(outcome.output, c.output) << c.name << ": " << outcome.uncaught;
        EXPECT_EQ(exec().top_frame(), nullptr) << c.name;
        request.end();
        EXPECT_EQ(unpaired(recorder), Lines{}) << c.name;
    }
}

// Generator frames: each resume is a frame that stands at the line it resumes on (also when
// thrown into, where the engine's opline is its exception op), and a yield ends it as a return,
// also in shutdown functions and destructors, where the engine ends cut-short calls.
TEST(ExecHook, GeneratorFramesStandAtTheirLineAndYieldsAreNoForcedEnds) {
    struct Case {
        const char* name;
        const char* php;
        Lines gen;  // "enter gen @line" and "leave gen", in order
    };
    const Lines three_resumes{"enter gen @2", "leave gen", "enter gen @3", "leave gen", "enter gen @3", "leave gen"};
    const Case cases[] = {
        {"thrown into", "function gen() {\n try { yield 1; }\n catch (Exception $e) { echo 'caught'; } }\n"
                        "$g = gen(); $g->current(); $g->throw(new Exception());",
         {"enter gen @2", "leave gen", "enter gen @2", "leave gen"}},
        {"delegated", "function gen() {\n yield 1;\n yield 2; }\n function outer() { yield from gen(); }\n"
                      "foreach (outer() as $v) echo $v;",
         three_resumes},
        {"in a shutdown function", "function gen() {\n yield 1;\n yield 2; }\n"
                                   "register_shutdown_function(function () { foreach (gen() as $v) echo $v; });",
         three_resumes},
        {"in a destructor", "function gen() {\n yield 1;\n yield 2; }\n"
                            "class D { function __destruct() { foreach (gen() as $v) echo $v; } } $d = new D();",
         three_resumes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines gen;
        pallix_embed::Request request(registering([&] {
            exec().onEnterUserFunction([&](PhpFrame& frame, PhpFunction& function) {
                if (name_of(function) == "gen")
                    gen.push_back("enter gen @" + std::to_string(frame.line()));
            });
            exec().onLeaveUserFunction([&](const PhpFrame& frame, PhpFunction& function) {
                if (name_of(function) == "gen")
                    gen.push_back(frame.has(PhpFrame::VALID) ? "leave gen" : "leave gen !valid");
            });
        }));
        const auto outcome = request.run(c.php);
        EXPECT_EQ(outcome.uncaught, "");
        request.end();
        EXPECT_EQ(gen, c.gen);
    }
}

// A fiber still suspended when the request ends: its open calls end with it, before the
// features' RSHUTDOWN, and the calls below it are not disturbed.
TEST(ExecHook, FiberSuspendedAtRequestEndIsEndedBeforeRshutdown) {
    Recorder recorder;
    size_t events_at_rshutdown = 0;
    pallix_embed::RequestSetup setup = registering([&] { recorder.register_all("none"); });
    setup.before_rshutdown = [&] { events_at_rshutdown = recorder.events.size(); };
    pallix_embed::Request request(setup);
    const auto outcome = request.run(R"(function waits() { Fiber::suspend(); echo 'never'; }
        function starts() { $f = new Fiber(function () { waits(); }); $f->start(); return $f; }
        $kept = starts(); echo 'main done';)");
    EXPECT_EQ(outcome.output, "main done");
    request.end();
    EXPECT_EQ(unpaired(recorder), Lines{});
    EXPECT_EQ(events_at_rshutdown, recorder.events.size());
    EXPECT_EQ(recorder.of("starts"), (Lines{"enter starts", "return starts", "leave starts"}));
}

// exit() and the time limit end the request inside nested calls: each open frame is left once,
// the ones the engine never closed with VALID clear, and the request ends cleanly.
TEST(ExecHook, ForcedEndsOfTheRequestLeaveEveryOpenFrame) {
    struct Case {
        const char* name;
        const char* php;
        bool exited;
    };
    const Case cases[] = {
        {"exit", "function f() { str_repeat('x', 1); exit(); } function g() { f(); } g();", true},
        {"exit in an internal callback", "function f() { exit(); } function g() { array_map('f', [1]); } g();", true},
        {"max_execution_time", "set_time_limit(1); function spin() { for (;;) { str_repeat('x', 1); } } function g() { spin(); } g();",
         false},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        pallix_embed::Request request(registering([&] { recorder.register_all("none"); }));
        const auto outcome = request.run(c.php);
        EXPECT_EQ(outcome.exited, c.exited) << c.name;
        EXPECT_EQ(outcome.bailed_out, !c.exited) << c.name;
        request.end();
        EXPECT_EQ(unpaired(recorder), Lines{}) << c.name;
        const Lines g = recorder.of("g");
        ASSERT_FALSE(g.empty()) << c.name;
        EXPECT_EQ(g.back().rfind("leave g", 0), 0u) << c.name;
        if (!c.exited) {
            const Lines spin = recorder.of("spin");
            ASSERT_FALSE(spin.empty());
            EXPECT_EQ(spin.back(), "leave spin !valid");
        }
    }
}

TEST(ExecHook, RecursionCountsEveryCallAndDeepStacksReuseTheirBuckets) {
    std::map<int, const PhpFrame*> first_frames;
    std::map<int, const PhpFrame*> second_frames;
    std::map<int, const PhpFrame*>* frames = &first_frames;
    int enters = 0;
    uint64_t count_after = 0, depth_after = 1;
    bool running_after = true;
    pallix_embed::Request request(registering([&] {
        exec().onSelectFunction([](PhpFunction& function) { return function.timed = true; });
        exec().onEnterUserFunction([&](PhpFrame& frame, PhpFunction& function) {
            if (name_of(function) != "r")
                return;
            ++enters;
            int depth = 0;
            for (const PhpFrame* p = frame.parent(); p != nullptr; p = p->parent())
                ++depth;
            (*frames)[depth] = &frame;
        });
        exec().onLeaveUserFunction([&](const PhpFrame& frame, PhpFunction& function) {
            if (name_of(function) == "r" && frame.parent() && name_of(frame.parent()->function()) != "r") {
                count_after = function.stats.count;
                depth_after = function.stats.depth;
                running_after = function.stats.running;
            }
        });
    }));
    pallix_embed::define_function("second", [&](zval*, uint32_t, zval*) { frames = &second_frames; });
    const auto outcome =
        request.run("function r($n) { return $n ? r($n - 1) : 0; } r(40); pallix_test_call('second'); r(40);");
    EXPECT_TRUE(outcome.uncaught.empty()) << outcome.uncaught;
    EXPECT_EQ(enters, 82);
    EXPECT_EQ(count_after, 82u);  // every call counts; only the outermost adds its time to the totals
    EXPECT_EQ(depth_after, 0u);
    EXPECT_FALSE(running_after);
    ASSERT_EQ(first_frames.size(), 41u);
    EXPECT_EQ(first_frames[40], second_frames[40]);  // the second bucket is reused, not reallocated
}

// Only the functions that a selector or a per-name callback wants are observed; a stack trace
// still holds every open call, read from the engine's frames.
TEST(ExecHook, OnlySelectedFunctionsAreObservedAndStackTracesHoldEveryCall) {
    Recorder recorder;
    Lines trace;
    pallix_embed::Request request(registering([&] {
        exec().onSelectFunction([](PhpFunction& function) { return name_of(function) == "watched"; });
        recorder.register_all("strrev");
        exec().onEnterUserFunction([&](PhpFrame&, PhpFunction&) {
            const std::unique_ptr<NorvPHP::StackTrace> open = exec().stack_trace(false);
            for (const auto& frame : open->frames())
                trace.emplace_back(frame.function.view());
        });
    }));
    const auto outcome = request.run(R"(function watched($s) { return strrev($s); }
        function between() { return watched('ab'); }
        echo array_map(fn() => between(), [1])[0], strtoupper('c');)");
    EXPECT_EQ(outcome.output, "baC");
    EXPECT_EQ(recorder.events, (Lines{"enter watched", "enter strrev", "enter-named strrev", "leave-named strrev",
                                      "leave strrev", "return watched", "leave watched"}));
    EXPECT_EQ(trace, (Lines{"watched", "between", "{closure}", "array_map", "{main}"}));
}

// A selector with an epoch is not asked again, in later requests, about a function of the opcode
// cache or an internal function that no selector wanted, while the epochs stay; another epoch, a
// selector without one, or (for internal functions) a callback by name asks again.
TEST(ExecHook, UnselectedFunctionsAreRememberedWhileTheEpochsStay) {
    const bool opcache = !pallix_embed::engine_options().zend_extensions.empty();
    const std::string path = std::filesystem::temp_directory_path() /
                             ("pallix-remembered-" + std::to_string(getpid()) + ".php");
    {
        std::ofstream script(path);
        script << "<?php function quiet_one($s) { return strlen(str_repeat($s, 2)); } function loud_one($s) { return strrev($s); }\n"
                  "echo quiet_one($_SERVER['PHP_SELF'] ?? 'abc') > 0 ? loud_one('ab') : '';\n";
    }
    struct Step {
        std::vector<uint64_t> epochs;  // of the request's selectors
        std::string wanted;            // besides loud_one
        bool by_name;                  // a callback by name (on strrev)
        int quiet_asked;               // how often quiet_one was asked about
        int repeat_asked;              // str_repeat, an internal function
        bool entered;                  // quiet_one
    };
    const int user_asked = opcache ? 0 : 1;  // user functions are remembered only from the opcode cache
    const std::vector<Step> steps = {
        {{7}, "", false, 1, 1, false},
        {{7}, "", false, user_asked, 0, false},
        {{7, 0}, "quiet_one", false, 2, 2, true},  // a selector without an epoch: asked
        {{7}, "", false, user_asked, 0, false},     // still remembered under these epochs
        {{8}, "quiet_one", false, 1, 1, true},      // another epoch: asked, and now wanted
        {{8}, "", true, 1, 1, false},               // wanted last time: asked; str_repeat asked for the callback
        {{8}, "", false, user_asked, 0, false},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        int quiet_asked = 0;
        int repeat_asked = 0;
        bool entered = false;
        pallix_embed::Request request(registering([&] {
            for (const uint64_t epoch : step.epochs)
                exec().onSelectFunction(
                    [&](PhpFunction& function) {
                        const std::string name = name_of(function);
                        quiet_asked += name == "quiet_one";
                        repeat_asked += name == "str_repeat";
                        return name == "loud_one" || name == step.wanted;
                    },
                    epoch);
            if (step.by_name)
                exec().onEnterInternalFunction("strrev", [](PhpFrame&, PhpFunction&) {});
            exec().onEnterUserFunction([&](PhpFrame&, PhpFunction& function) { entered |= name_of(function) == "quiet_one"; });
        }));
        EXPECT_EQ(request.run_file(path).output, "ba") << "step " << i;
        EXPECT_EQ(quiet_asked, step.quiet_asked) << "step " << i;
        EXPECT_EQ(repeat_asked, step.repeat_asked) << "step " << i;
        EXPECT_EQ(entered, step.entered) << "step " << i;
    }
    std::filesystem::remove(path);
}

// Many functions: the memory of unselected functions grows and still answers for each one (the
// bodies are more than a constant, which the opcode cache's optimiser would put in the caller).
TEST(ExecHook, EveryUnselectedFunctionOfALargeScriptIsRemembered) {
    const bool opcache = !pallix_embed::engine_options().zend_extensions.empty();
    constexpr int kFunctions = 300;
    const std::string path = std::filesystem::temp_directory_path() /
                             ("pallix-remembered-many-" + std::to_string(getpid()) + ".php");
    {
        std::ofstream script(path);
        script << "<?php\n";
        for (int i = 0; i < kFunctions; ++i)
            script << "function f" << i << "($x) { $y = $x * 2; return $y - $x + " << i << "; }\n";
        script << "$t = 0;\n";
        for (int i = 0; i < kFunctions; ++i)
            script << "$t += f" << i << "(0);\n";
        script << "echo $t;\n";
    }
    const auto asked = [&] {
        int count = 0;
        pallix_embed::Request request(registering([&] {
            exec().onSelectFunction(
                [&](PhpFunction& function) {
                    count += name_of(function).starts_with("f");
                    return false;
                },
                11);
            exec().onEnterUserFunction([](PhpFrame&, PhpFunction&) {});
        }));
        EXPECT_EQ(request.run_file(path).output, std::to_string(kFunctions * (kFunctions - 1) / 2));
        return count;
    };
    EXPECT_EQ(asked(), kFunctions);
    EXPECT_EQ(asked(), opcache ? 0 : kFunctions);
    std::filesystem::remove(path);
}

// A worker's first request may be one that no feature follows (HEAD): it leaves the internal
// functions to be judged by the filters of the next request.
TEST(ExecHook, AHeadRequestLeavesTheInternalFiltersToTheNextRequest) {
    exec().reset_internal_function_filters();  // as in a new process
    {
        pallix_embed::RequestSetup head;
        head.method = "HEAD";
        pallix_embed::Request request(head);
        request.run("strtoupper('a'); strrev('b');");
    }
    Recorder recorder;
    pallix_embed::Request request(registering([&] {
        exec().onFilterInternalFunction([](const PhpFunction& function) { return function.name.view() == "strtoupper"; });
        exec().onSelectFunction([](PhpFunction& function) { return function.is_internal() && function.filtered; });
        recorder.register_all("none");
    }));
    request.run("strtoupper('a'); strrev('b');");
    EXPECT_EQ(recorder.events, (Lines{"enter strtoupper", "leave strtoupper"}));
}

TEST(ExecHook, KeepLocalsMarksTheCallObserved) {
    bool observed = false;
    pallix_embed::Request request(registering([&] {
        exec().onEnterUserFunction([](PhpFrame& frame, PhpFunction& function) {
            if (name_of(function) == "f")
                frame.set(PhpFrame::KEEP_LOCALS);
        });
        exec().onLeaveUserFunction([&](const PhpFrame& frame, PhpFunction& function) {
            if (name_of(function) == "f")
                observed = ZEND_CALL_INFO(frame.execute_data()) & ZEND_CALL_OBSERVED;
        });
    }));
    request.run("function f() { $local = 1; return $local; } f();");
    EXPECT_TRUE(observed);
}

TEST(ExecHook, SensitiveParametersAreWrappedInTheArguments) {
    std::string seen;
    pallix_embed::Request request(registering([&] {
        exec().onEnterUserFunction([&](PhpFrame& frame, PhpFunction& function) {
            if (name_of(function) != "login")
                return;
            NorvPHP::PhpFuncCallArgs args(frame, true);
            for (uint32_t i = 0; i < args.count(); ++i) {
                zval* arg = args.arg(i);
                seen += Z_TYPE_P(arg) == IS_OBJECT ? std::string(ZSTR_VAL(Z_OBJCE_P(arg)->name))
                                                   : std::string(Z_STRVAL_P(arg));
                seen += ";";
            }
        });
    }));
    request.run("function login($user, #[\\SensitiveParameter] $password, ...$more) {} login('ann', 'secret', 'x');");
    EXPECT_EQ(seen, "ann;PallixSensitiveValue;x;");
}

// Which arguments a function's marked parameters cover, beside other attributes (the bodies keep
// the opcode cache from inlining the calls).
TEST(ExecHook, MarkedParametersCoverTheirArgumentsOnly) {
    struct Case {
        const char* php;
        const char* seen;
    };
    const Case cases[] = {
        {"function login(#[Note] $user, #[\\SensitiveParameter] $password) { return func_get_args(); } login('ann', 'secret');",
         "ann;PallixSensitiveValue;"},
        {"function login(#[\\SensitiveParameter] ...$secrets) {} login('a', 'b');", "PallixSensitiveValue;PallixSensitiveValue;"},
        {"#[Note] function login(#[Note] $user) { return func_get_args(); } login('ann');", "ann;"},
    };
    for (const Case& c : cases) {
        std::string seen;
        pallix_embed::Request request(registering([&] {
            exec().onEnterUserFunction([&](PhpFrame& frame, PhpFunction& function) {
                if (name_of(function) != "login")
                    return;
                frame.for_each_call_arg(true, [&](zval* arg, bool sensitive) {
                    seen += sensitive ? "PallixSensitiveValue" : std::string(Z_STRVAL_P(arg));
                    seen += ";";
                });
            });
        }));
        request.run(c.php);
        EXPECT_EQ(seen, c.seen) << c.php;
    }
}

TEST(ErrorHook, ErrorsAndExceptionsReachTheCallbacksAndTheEngineStillReportsThem) {
    Lines seen;
    pallix_embed::Request request(registering([&] {
        auto& errors = *NorvPHP::ErrorHandler::instance();
        errors.onError([&](int type, const char*, unsigned int line, const char* message) {
            seen.push_back(std::to_string(type) + ":" + std::to_string(line) + ":" + message);
        });
        errors.onException([&](const NorvPHP::PhpException& exception) { seen.push_back(exception.dump()); });
    }));
    const auto outcome = request.run("\n$x = [] + 1;");
    EXPECT_NE(outcome.uncaught.find("TypeError"), std::string::npos);
    const auto warned = request.run("echo $undefined;\ntry { throw new LogicException('no', 7); } catch (Exception $e) {}");
    EXPECT_NE(warned.output.find("Undefined variable $undefined"), std::string::npos);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::to_string(E_WARNING) + ":1:Undefined variable $undefined");
    EXPECT_NE(seen[2].find(" LogicException code: '7', msg: 'no'"), std::string::npos) << seen[2];
}

int g_earlier_hook_calls = 0;

// The snapshot names where the engine made the exception, also for errors it raises itself.
TEST(ErrorHook, TheExceptionSnapshotNamesTheLineThatRaisedIt) {
    std::vector<uint32_t> lines;
    pallix_embed::Request request(registering([&] {
        NorvPHP::ErrorHandler::instance()->onException(
            [&](const NorvPHP::PhpException& exception) { lines.push_back(exception.line()); });
    }));
    request.run("function f() {\n  $x = null;\n\n  $x->m();\n}\n"
                "try { f(); } catch (Error $e) {}\n"
                "function g() {\n  $e = new Exception();\n\n  throw $e;\n}\ntry { g(); } catch (Exception $e) {}");
    EXPECT_EQ(lines, (std::vector<uint32_t>{4, 8}));
}

TEST(ErrorHook, AnExceptionHookInstalledEarlierStillRuns) {
    // Install a hook as another extension would have before ours, then put ours in front again.
    NorvPHP::ErrorHandler& errors = *NorvPHP::ErrorHandler::instance();
    errors.mshutdown(0, 0);
    zend_throw_exception_hook = [](zend_object*) { ++g_earlier_hook_calls; };
    errors.minit(0, 0);
    int ours = 0;
    pallix_embed::Request request(registering([&] { errors.onException([&](const NorvPHP::PhpException&) { ++ours; }); }));
    request.run("try { throw new Exception('x'); } catch (Exception $e) {}");
    EXPECT_EQ(ours, 1);
    EXPECT_EQ(g_earlier_hook_calls, 1);
}

TEST(SapiHook, WriteCallbacksSurroundEveryWrite) {
    Lines seen;
    pallix_embed::Request request(registering([&] {
        auto& sapi = *NorvPHP::SapiHandler::instance();
        sapi.onSapiWrite([&](const char* text, unsigned long length) { seen.push_back("write " + std::string(text, length)); });
        sapi.onSapiWriteEnd([&] { seen.push_back("end"); });
    }));
    const auto outcome = request.run("echo 'one'; flush(); echo 'two';");
    EXPECT_EQ(outcome.output, "onetwo");
    EXPECT_EQ(seen, (Lines{"write one", "end", "write two", "end"}));
}

// The embedded SAPI has no header handler of its own: the header callbacks see each header, the
// engine still keeps it, and the send-headers callbacks run once, after the engine's default
// content type and before the first write.
TEST(SapiHook, HeaderCallbacksSeeEveryHeaderAndTheEngineKeepsIt) {
    Lines seen;
    pallix_embed::Request request(registering([&] {
        auto& sapi = *NorvPHP::SapiHandler::instance();
        sapi.onSapiHeader([&](sapi_header_struct* header, sapi_header_op_enum, sapi_headers_struct*) {
            const std::string text(header->header, header->header_len);
            if (!text.starts_with("X-Powered-By"))  // the engine's own, at activation
                seen.push_back("header " + text);
        });
        sapi.onSapiSendHeaders([&](sapi_headers_struct*) { seen.push_back("send"); });
        sapi.onSapiWrite([&](const char* text, unsigned long length) { seen.push_back("write " + std::string(text, length)); });
    }));
    const auto outcome = request.run("header('X-One: 1'); header('X-Two: 2'); echo implode(',', headers_list()); echo '!';");
    EXPECT_NE(outcome.output.find("X-One: 1,X-Two: 2"), std::string::npos) << outcome.output;
    EXPECT_EQ(seen, (Lines{"header X-One: 1", "header X-Two: 2", "header Content-type: text/html; charset=UTF-8", "send",
                           "write " + outcome.output.substr(0, outcome.output.size() - 1), "write !"}));
}

// pallix_test_call('convert', $value) converts the value into text; "failed: ..." when incomplete.
void define_convert(std::string& text) {
    pallix_embed::define_function("convert", [&text](zval* args, uint32_t, zval*) {
        pallix::rpc::php::v1::ZVal message;
        const bool complete = NorvPHP::to_proto_zval(message, &args[0]);
        text = (complete ? "" : "failed: ") + message.ShortDebugString();
    });
}

std::string convert_expression(pallix_embed::Request& request, const std::string& expression) {
    std::string text;
    define_convert(text);
    const auto outcome = request.run("pallix_test_call('convert', " + expression + ");");
    EXPECT_TRUE(outcome.uncaught.empty()) << expression << ": " << outcome.uncaught;
    return text;
}

TEST(ValueConversion, EveryKindOfValue) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"null", "null_value: NULL_VALUE"},
        {"true", "bool_value: true"},
        {"-7", "int_value: -7"},
        {"1.5", "double_value: 1.5"},
        {"\"a\\xff\"", "string_value: \"a\\377\""},
        {"[1, 'k' => 'v']", "array_value { elements { int_key: 0 value { int_value: 1 } } elements { string_key: \"k\" "
                            "value { string_value: \"v\" } } }"},
        {"[3 => [true]]", "array_value { elements { int_key: 3 value { array_value { elements { int_key: 0 value { "
                          "bool_value: true } } } } } }"},
        {"(function () { $a = [1]; $r = &$a[0]; return $a; })()", "array_value { elements { int_key: 0 value { } } }"},
        {"(object)['a' => 1]", "json_value: \"{\\\"a\\\":1}\""},
        {"new class implements JsonSerializable { function jsonSerialize(): mixed { return [2]; } }",
         "json_value: \"[2]\""},
        {"new class implements JsonSerializable { function jsonSerialize(): mixed { throw new Exception('no'); } }",
         "failed: "},
        {"(object)['bad' => \"\\xff\"]", "failed: "},
        {"fopen('php://memory', 'r')", "json_value: \"{}\""},
    };
    pallix_embed::Request request;
    for (const Case& c : cases)
        EXPECT_EQ(convert_expression(request, c.expression), c.expected) << c.expression;
}

TEST(ValueConversion, EncodingLeavesTheScriptsStateAlone) {
    pallix_embed::Request request;
    std::string text;
    define_convert(text);
    const char* thrower =
        "new class implements JsonSerializable { function jsonSerialize(): mixed { trigger_error('inside'); throw new "
        "Exception('no'); } }";
    const auto outcome = request.run(std::string("json_decode('{'); pallix_test_call('convert', ") + thrower +
                                     "); echo json_last_error(), ' ', error_get_last() === null ? 'none' : 'set';");
    EXPECT_TRUE(outcome.uncaught.empty()) << outcome.uncaught;
    EXPECT_EQ(text, "failed: ");
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - 6), "4 none");
}

TEST(ValueConversion, NestingPastTheBoundIsCutAndReportedIncomplete) {
    pallix_embed::Request request;
    const std::string text =
        convert_expression(request, "(function () { $a = []; for ($i = 0; $i < 200; $i++) $a = [$a]; return $a; })()");
    EXPECT_EQ(text.rfind("failed: ", 0), 0u);
    size_t levels = 0;
    for (size_t at = text.find("array_value"); at != std::string::npos; at = text.find("array_value", at + 1))
        ++levels;
    EXPECT_EQ(levels, static_cast<size_t>(NorvPHP::kMaxConversionDepth));
}

}  // namespace

namespace {

// The binary with the opcode cache really runs its scripts from it.
TEST(Engine, OpcodeCacheIsOnExactlyWhereLoaded) {
    pallix_embed::Request request;
    const auto outcome = request.run(
        "echo function_exists('opcache_get_status') && opcache_get_status(false)['opcache_enabled'] ? 'on' : 'off';");
    EXPECT_EQ(outcome.output, pallix_embed::engine_options().zend_extensions.empty() ? "off" : "on");
}

}  // namespace
