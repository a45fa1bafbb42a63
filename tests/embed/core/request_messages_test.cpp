// The request's messages on their way to a real development daemon: RINIT DATA and RSHUTDOWN DATA
// (the paths no feature reaches yet) and a quiet HEAD request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "YUtils.h"
#include "harness.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "traced_engine.h"

namespace {

const std::string kPhp = "pallix.rpc.php.v1.PhpService/";

std::string base64(std::string_view text) { return YUtils::base64Encode(text.data(), text.size()); }

// The records of a method (of one Notify kind), in the order received.
std::vector<nlohmann::json> records_of(const std::string& method, const char* kind = nullptr) {
    std::vector<nlohmann::json> found;
    for (const auto& record : traced_engine::devd().records(kPhp + method))
        if (kind == nullptr || record["message"].contains(kind))
            found.push_back(record);
    return found;
}

// One request's road: method names, Notify with its kind, in the order received.
std::vector<std::string> road_of(const nlohmann::json& request_id) {
    std::vector<std::string> road;
    for (const auto& record : traced_engine::devd().records()) {
        if (!record.contains("request_id") || record["request_id"] != request_id ||
            !record["method"].is_string())
            continue;
        std::string step = record["method"].get<std::string>().substr(kPhp.size());
        if (step == "Notify")
            step += record["message"].contains("rinit_data") ? " rinit" : " rshutdown";
        if (step != "GetRequestId")
            road.push_back(step);
    }
    return road;
}

}  // namespace

namespace {

// The engine's start-up request (the embedded engine opens one) is traced too: each test begins
// once its RequestEnd has arrived, and counts its own requests after it.
class RequestMessages : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(traced_engine::devd().wait_for_records(kPhp + "RequestEnd", 1)); }
};

TEST_F(RequestMessages, RequestDataAskedAfterRinitGoesAtOnceAndAtRshutdown) {
    pallix_embed::RequestSetup setup;
    setup.server = {{"HTTP_HOST", "h"}, {"REQUEST_URI", "/p?q=1"}, {"HTTP_TRACEPARENT", "00-abc-def-01"}};
    bool asked = false;
    setup.after_rinit = [&] {
        NorvPHP::Request* request = NORVPHP_G(globals)->request();
        ASSERT_NE(request, nullptr);
        asked = request->send_request_data();
        EXPECT_TRUE(request->send_request_data());  // a second ask sends nothing more
    };
    {
        pallix_embed::Request request(setup);
        request.run("ini_set('memory_limit', '64M'); http_response_code(201);");
    }
    EXPECT_TRUE(asked);
    ASSERT_TRUE(traced_engine::devd().wait_for_records(kPhp + "RequestEnd", 2));
    const auto rinit = records_of("Notify", "rinit_data");
    const auto rshutdown = records_of("Notify", "rshutdown_data");
    ASSERT_EQ(rinit.size(), 1u);
    ASSERT_EQ(rshutdown.size(), 1u);

    const auto& data = rinit[0]["message"]["rinit_data"];
    EXPECT_EQ(data["request"]["method"], base64("GET"));
    EXPECT_EQ(data["request"]["url"], base64("http://h:80/p?q=1"));
    EXPECT_EQ(data["request"]["traceparent"], base64("00-abc-def-01"));
    EXPECT_EQ(data["info"]["node_name"], base64("embed-node"));
    EXPECT_EQ(data["info"]["pid"], YUtils::get_pid());

    const auto& end = rshutdown[0]["message"]["rshutdown_data"];
    EXPECT_EQ(end["response"]["status_code"], 201);
    EXPECT_EQ(end["memory"]["limit"], "67108864");  // 64-bit numbers travel as JSON strings
    EXPECT_TRUE(end.contains("duration"));

    EXPECT_EQ(road_of(rinit[0]["request_id"]),
              (std::vector<std::string>{"RequestStart", "Notify rinit", "Notify rshutdown", "RequestEnd"}));
}

// A feature that asks for the request data twice during its RINIT.
class AsksDuringRinit : public NorvPHP::Feature {
public:
    explicit AsksDuringRinit(NorvPHP::Request& request) : request_(request) {}
    bool rinit(int, int) override { return request_.send_request_data() && request_.send_request_data(); }

private:
    NorvPHP::Request& request_;
};

TEST_F(RequestMessages, RequestDataAskedDuringRinitGoesOnceAtItsEnd) {
    static constexpr NorvPHP::FeatureType kAsks =
        pallix_embed::test_feature_type<AsksDuringRinit>("asks during RINIT");
    {
        pallix_embed::Request engine_request;
        NorvPHP::Request request(*NORVPHP_G(globals), NorvPHP::rpc::Queue::instance()->next_token(),
                                 std::span(&kAsks, 1));
        ASSERT_TRUE(request.activate());
        ASSERT_TRUE(request.rinit(MODULE_PERSISTENT, 0));
        request.rshutdown(MODULE_PERSISTENT, 0);
        request.deactivate();
    }
    // The start-up request's and ours. The engine request that hosts ours started first, and the
    // queue takes a new request's start as the end of the open one (a process serves one request at
    // a time): whether the host's own end still goes depends on when its ID came back.
    ASSERT_TRUE(traced_engine::devd().wait_for_records(kPhp + "RequestEnd", 2));
    const auto rinit = records_of("Notify", "rinit_data");
    ASSERT_EQ(rinit.size(), 1u);
    EXPECT_EQ(road_of(rinit[0]["request_id"]),
              (std::vector<std::string>{"RequestStart", "Notify rinit", "Notify rshutdown", "RequestEnd"}));
}

TEST_F(RequestMessages, HeadRequestIsAnnouncedAndClosedOnly) {
    pallix_embed::RequestSetup setup;
    setup.method = "HEAD";
    { pallix_embed::Request request(setup); }
    ASSERT_TRUE(traced_engine::devd().wait_for_records(kPhp + "RequestEnd", 2));
    const auto start = records_of("RequestStart");
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(road_of(start.back()["request_id"]), (std::vector<std::string>{"RequestStart", "RequestEnd"}));
    EXPECT_TRUE(records_of("Notify").empty());
}

}  // namespace
