// The sandbox for calls into PHP code: each thing it restores, and the bailout it catches.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "engine/norvphp_sandbox.h"

namespace {

using NorvPHP::Sandbox;

// Runs the PHP statements of its string argument inside a sandbox.
void eval_in_sandbox(zval* args) {
    Sandbox sandbox(nullptr);
    sandbox.run([&] { zend_eval_stringl(Z_STRVAL(args[0]), Z_STRLEN(args[0]), nullptr, "sandboxed"); });
}

TEST(Sandbox, KeepsAPendingExceptionAndDiscardsTheCallsOwn) {
    pallix_embed::define_function("throw_then_sandbox", [](zval* args, uint32_t, zval*) {
        zend_throw_exception(zend_ce_exception, "outer", 0);
        eval_in_sandbox(args);
    });
    pallix_embed::Request request;
    const auto outcome = request.run(
        "try { pallix_test_call('throw_then_sandbox', 'throw new LogicException(\"inner\");'); }"
        "catch (Throwable $e) { echo get_class($e), ':', $e->getMessage(); }");
    EXPECT_EQ(outcome.output, "Exception:outer");
}

TEST(Sandbox, RunsWithoutAPendingExceptionWhenThereIsNone) {
    pallix_embed::define_function("sandbox", [](zval* args, uint32_t, zval*) { eval_in_sandbox(args); });
    pallix_embed::Request request;
    const auto outcome = request.run(
        "pallix_test_call('sandbox', 'echo \"ran \"; throw new LogicException(\"inner\");'); echo 'after';");
    EXPECT_EQ(outcome.output, "ran after");
    EXPECT_EQ(outcome.uncaught, "");
}

TEST(Sandbox, RestoresTheLastError) {
    pallix_embed::define_function("sandbox", [](zval* args, uint32_t, zval*) { eval_in_sandbox(args); });
    pallix_embed::Request request;
    const auto outcome = request.run(
        "@trigger_error('before', E_USER_NOTICE);"
        "pallix_test_call('sandbox', '@trigger_error(\"inside\", E_USER_WARNING); echo error_get_last()[\"message\"], \" \";');"
        "echo error_get_last()['message'];");
    EXPECT_EQ(outcome.output, "inside before");
}

TEST(Sandbox, RunsInNormalErrorHandlingAndRestoresTheMode) {
    pallix_embed::define_function("sandbox_under_throw", [](zval* args, uint32_t, zval* result) {
        zend_error_handling saved;
        zend_replace_error_handling(EH_THROW, zend_ce_exception, &saved);
        zend_error_handling_t inside = EH_THROW;
        {
            Sandbox sandbox(nullptr);
            sandbox.run([&] {
                inside = EG(error_handling);
                zend_eval_stringl(Z_STRVAL(args[0]), Z_STRLEN(args[0]), nullptr, "sandboxed");
            });
        }
        const bool restored = EG(error_handling) == EH_THROW && EG(exception_class) == zend_ce_exception;
        zend_restore_error_handling(&saved);
        ZVAL_BOOL(result, inside == EH_NORMAL && restored);
    });
    pallix_embed::Request request;
    const auto outcome = request.run(
        "var_dump(pallix_test_call('sandbox_under_throw', 'echo @file_get_contents(\"/nonexistent\") === false ? \"warned \" : \"\";'));");
    EXPECT_EQ(outcome.output, "warned bool(true)\n");
    EXPECT_EQ(outcome.uncaught, "");
}

TEST(Sandbox, ClearsAndRestoresTheTracingFlag) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before);
        pallix_embed::Request engine_request;
        NorvPHP::Request request(*NORVPHP_G(globals), 1, {});
        request.set_tracing_enabled(before);
        bool inside = true;
        {
            Sandbox sandbox(&request);
            inside = request.tracing_enabled();
        }
        EXPECT_FALSE(inside);
        EXPECT_EQ(request.tracing_enabled(), before);
    }
}

TEST(Sandbox, CatchesABailoutThatTheEntryPointResumes) {
    static bool unwound = false;
    static bool second_run = false;
    unwound = second_run = false;
    pallix_embed::define_function("sandbox_fatal", [](zval* args, uint32_t, zval*) {
        struct Unwound {
            ~Unwound() { unwound = true; }
        } marker;
        Sandbox sandbox(nullptr);
        EXPECT_FALSE(sandbox.run([&] {
            zend_eval_stringl(Z_STRVAL(args[0]), Z_STRLEN(args[0]), nullptr, "sandboxed");
        }));
        EXPECT_TRUE(Sandbox::bailout_pending());
        EXPECT_FALSE(sandbox.run([] { second_run = true; }));
    });
    pallix_embed::Request request;
    const auto outcome =
        request.run("pallix_test_call('sandbox_fatal', 'trigger_error(\"fatal\", E_USER_ERROR);'); echo 'after';");
    EXPECT_TRUE(outcome.bailed_out);
    EXPECT_NE(outcome.output.find("Fatal error: fatal"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("after"), std::string::npos);
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(second_run);
    EXPECT_FALSE(Sandbox::bailout_pending());
}

TEST(Sandbox, LetsExitEndTheScript) {
    pallix_embed::define_function("sandbox", [](zval* args, uint32_t, zval*) { eval_in_sandbox(args); });
    pallix_embed::Request request;
    const auto outcome = request.run("pallix_test_call('sandbox', 'echo \"bye\"; exit();'); echo 'after';");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.output, "bye");
}

}  // namespace
