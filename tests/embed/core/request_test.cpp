// The request object's own rules inside a real engine: the URL built from $_SERVER, the forms of
// memory_limit, a failed RequestStart, and the globals' defaults from the ini table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "core/norvphp_super_globals.h"

namespace {

using Server = std::vector<std::pair<std::string, std::string>>;

TEST(RequestUrl, FollowsTheServerEntries) {
    struct Case {
        Server server;
        const char* url;
    } cases[] = {
        {{{"HTTPS", "on"}, {"HTTP_HOST", "h"}, {"SERVER_PORT", "8443"}, {"REQUEST_URI", "/a?b"}}, "https://h:8443/a?b"},
        {{{"HTTPS", ""}, {"HTTP_HOST", "h"}, {"REQUEST_URI", "/"}}, "https://h:443/"},
        {{{"HTTPS", "OFF"}, {"HTTP_HOST", "h"}, {"REQUEST_URI", "/"}}, "http://h:80/"},
        {{{"HTTPS", "offline"}, {"HTTP_HOST", "h"}}, "http://h:80"},
        {{{"HTTPS", "of"}, {"HTTP_HOST", "h"}}, "https://h:443"},
        {{{"HTTP_HOST", "h:81"}, {"SERVER_PORT", "8080"}, {"REQUEST_URI", "/x"}}, "http://h:81/x"},
        {{{"SERVER_PORT", "8080"}, {"REQUEST_URI", "/x"}}, "http://:8080/x"},
        {{}, "http://:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        pallix_embed::RequestSetup setup;
        setup.server = c.server;
        setup.server.emplace_back("PHP_SELF", "/index.php");
        pallix_embed::Request engine_request(setup);
        NorvPHP::Request request(*NORVPHP_G(globals), 1, {});
        request.set_hostname_and_url();
        EXPECT_EQ(request.url(), c.url);
        EXPECT_EQ(request.script(), "/index.php");
        // The request's start frees the copy of $_SERVER it read; this request has no start.
        NorvPHP::SuperGlobals::release_private_copies();
    }
}

TEST(RequestUrl, IgnoresEntriesThatAreNotStrings) {
    pallix_embed::RequestSetup setup;
    setup.server = {{"HTTP_HOST", "h"}};
    pallix_embed::Request engine_request(setup);
    engine_request.run("$_SERVER['HTTPS'] = 1; $_SERVER['SERVER_PORT'] = 8443;");
    NorvPHP::Request request(*NORVPHP_G(globals), 1, {});
    request.set_hostname_and_url();
    EXPECT_EQ(request.url(), "http://h:80");
}

TEST(RequestMemoryLimit, ParsesTheEngineQuantities) {
    struct Case {
        const char* setting;
        std::optional<int64_t> limit;
    } cases[] = {{"128M", 134217728}, {"-1", -1}, {"2G", 2147483648}, {"268435456", 268435456}, {"0x10000000", 268435456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        pallix_embed::Request engine_request;
        engine_request.run(std::string("@ini_set('memory_limit', '") + c.setting + "');");
        NorvPHP::Request request(*NORVPHP_G(globals), 1, {});
        EXPECT_EQ(request.memory_limit(), c.limit);
    }
}

// Under this binary's SAPI no message queue exists, so every RequestStart fails.
TEST(RequestStart, FailureSkipsTheFeaturesAndRequestData) {
    pallix_embed::Request engine_request;
    NorvPHP::Request request(*NORVPHP_G(globals), 1, {});
    ASSERT_TRUE(request.activate());
    EXPECT_FALSE(request.rinit(MODULE_PERSISTENT, 0));
    EXPECT_FALSE(request.traceparent().has_value());
    // Outside RINIT a request for data sends RINIT DATA at once, which fails too.
    EXPECT_FALSE(request.send_request_data());
    EXPECT_TRUE(request.send_request_data());  // asked once: data stays wanted
    request.init_collectors(NorvPHP::COLLECT_SUPER_GLOBALS);
    EXPECT_EQ(request.super_globals(), nullptr);  // only during RINIT
    request.rshutdown(MODULE_PERSISTENT, 0);
    request.deactivate();
    EXPECT_FALSE(request.tracing_enabled());  // nothing is recorded after RSHUTDOWN
}

TEST(IniDefaults, ComeFromTheIniTable) {
    zend_norvphp_globals block;
    NorvPHP::ini_defaults(block);
    EXPECT_TRUE(block.enabled);
    EXPECT_EQ(block.log_verbosity_level, 2);
    EXPECT_FALSE(block.use_php_error_log);
    EXPECT_EQ(block.daemon_uri, nullptr);
    EXPECT_TRUE(block.pryx.enable);
    EXPECT_EQ(block.pryx.cookie_max_age, 60);
    EXPECT_EQ(block.pryx.max_backtrace_frames, 0);
    EXPECT_TRUE(block.pryx.collect_backtrace_sql_queries);
    EXPECT_EQ(block.codetracing.buffer_size, 10485760);
    EXPECT_FALSE(block.codetracing.enable_request);
    EXPECT_TRUE(block.codetracing.trace_events);
    EXPECT_FALSE(block.monitor.enable);
    EXPECT_EQ(block.monitor.report_super_globals, 0u);
    EXPECT_TRUE(block.jobqueue.enable);
    EXPECT_EQ(block.jobqueue.daemon_connection_timeout, 3);
    EXPECT_EQ(block.globals, nullptr);
}

}  // namespace
