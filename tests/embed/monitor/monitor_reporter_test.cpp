// Monitoring's event reports on their way to a real development daemon: what an event carries
// when its error has no file, message or PHP frame, custom data given as null or not at all, and
// the request data that only the first event of a request asks for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "YJson.h"
#include "YUtils.h"
#include "harness.h"
#include "monitor/monitor_reporter.h"
#include "monitor/monitor_request.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "traced_engine.h"

namespace {

const std::string kMonitorNotify = "pallix.rpc.monitor.v1.MonitorService/Notify";
const std::string kPhpNotify = "pallix.rpc.php.v1.PhpService/Notify";

std::string base64(std::string_view text) { return YUtils::base64Encode(text.data(), text.size()); }

// The rules the reports name; the reporter needs a rule, not its firing.
const char* kRules = R"([
  {"rule_type": "php-error", "rule_id": 1, "rule_name": "errors",
   "conditions": [{"condition_id": 1, "severity": "warning", "mask": 2}]},
  {"rule_type": "custom", "rule_id": 2, "rule_name": "Custom Event",
   "conditions": [{"condition_id": 1, "severity": "notice"}]}
])";

class MonitorReports : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(traced_engine::devd().wait_for_records("pallix.rpc.php.v1.PhpService/RequestEnd", 1));
    }
};

TEST_F(MonitorReports, EventsCarryOnlyWhatTheyWereGivenAndTheFirstSendsTheRequestData) {
    pallix_embed::RequestSetup setup;
    setup.after_rinit = [] {
        Monitor::Request* monitor = NORVPHP_G(globals)->request()->feature<Monitor::Request>();
        ASSERT_NE(monitor, nullptr);
        Monitor::RuleBook& book = monitor->shared_data()->rule_book();
        ASSERT_TRUE(book.load_rules_from_json(YJson::Document(kRules)));
        const Monitor::Rule& errors = *book.rules().at(1);
        const Monitor::Rule& custom = *book.rules().at(2);

        Monitor::Reporter reporter;
        reporter.activate(*monitor);
        // Outside PHP code: no file, no message, no frame to trace.
        reporter.php_error_event(errors, *monitor, 2, std::nullopt, 0, std::nullopt);
        zval null_data;
        ZVAL_NULL(&null_data);
        reporter.custom_event(custom, *monitor, "t", "with null", -2, &null_data);
        reporter.custom_event(custom, *monitor, std::nullopt, std::nullopt, 5, nullptr);
    };
    pallix_embed::Request(setup).run("");

    auto& devd = traced_engine::devd();
    ASSERT_TRUE(devd.wait_for_records("pallix.rpc.php.v1.PhpService/RequestEnd", 2));
    ASSERT_TRUE(devd.wait_for_records(kMonitorNotify, 3));
    const auto events = devd.records(kMonitorNotify);
    ASSERT_EQ(events.size(), 3u);

    const nlohmann::json& error = events[0]["message"]["php_error"]["error"];
    EXPECT_EQ(error["type"]["code"], 2);
    EXPECT_FALSE(error.contains("message"));
    EXPECT_FALSE(error.contains("location"));
    EXPECT_FALSE(error.contains("stack_trace"));

    const nlohmann::json& with_null = events[1]["message"]["custom"];
    EXPECT_EQ(with_null["text"], base64("with null"));
    EXPECT_EQ(with_null["data"], nlohmann::json::parse(R"({"null_value": null})"));
    const nlohmann::json& without = events[2]["message"]["custom"];
    EXPECT_FALSE(without.contains("data"));
    EXPECT_FALSE(without.contains("type"));
    EXPECT_EQ(without["severity"], 5);

    // One RINIT DATA for the three events, under the events' request.
    std::vector<nlohmann::json> rinit;
    for (const auto& record : devd.records(kPhpNotify))
        if (record["message"].contains("rinit_data"))
            rinit.push_back(record);
    ASSERT_EQ(rinit.size(), 1u);
    EXPECT_EQ(rinit[0]["request_id"], events[0]["request_id"]);
}

}  // namespace
