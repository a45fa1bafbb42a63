// Every feature's later phases are safe when its activation did not run: HEAD and OPTIONS
// requests, a failed activation before it, a failed RequestStart. The features are the real
// ones, started with the module (this binary runs with tracing on).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codetrace/code_trace_request.h"
#include "harness.h"
#include "monitor/monitor_request.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "pryx/pryx_request.h"

namespace {

using NorvPHP::Feature;
using NorvPHP::FeatureType;

std::vector<const Feature*> features_of(const NorvPHP::Request& request) {
    return {request.feature<PryxRequest>(), request.feature<CT::Request>(), request.feature<Monitor::Request>()};
}

TEST(FeaturePhases, QuietMethodsRunEveryPhaseButActivation) {
    for (const char* method : {"HEAD", "OPTIONS"}) {
        SCOPED_TRACE(method);
        pallix_embed::RequestSetup setup;
        setup.method = method;
        bool checked = false;
        setup.after_rinit = [&] {
            NorvPHP::Request* request = NORVPHP_G(globals)->request();
            ASSERT_NE(request, nullptr);
            EXPECT_FALSE(request->tracing_enabled());
            for (const Feature* feature : features_of(*request)) {
                ASSERT_NE(feature, nullptr);
                EXPECT_FALSE(feature->activated());
            }
            checked = true;
        };
        pallix_embed::Request request(setup);
        EXPECT_FALSE(request.run("$x = strlen('ran');").bailed_out);  // the body of a HEAD answer is not written
        request.end();
        EXPECT_TRUE(checked);
    }
}

class FailsActivation : public Feature {
public:
    explicit FailsActivation(NorvPHP::Request&) {}
    bool activate() override { return false; }
};

// The features after a failed activation still run RINIT (RequestStart succeeds), RSHUTDOWN and
// deactivate, without having been activated.
TEST(FeaturePhases, FeaturesAfterAFailedActivationRunTheLaterPhases) {
    std::vector<FeatureType> types = {pallix_embed::test_feature_type<FailsActivation>("fails activation")};
    for (const FeatureType& type : NorvPHP::feature_types())
        types.push_back(type);
    // The features' hook callbacks stay registered until the engine request ends: the request
    // object outlives it.
    std::optional<NorvPHP::Request> built;
    pallix_embed::Request engine_request;
    NorvPHP::Request& request =
        built.emplace(*NORVPHP_G(globals), NorvPHP::rpc::Queue::instance()->next_token(), types);
    EXPECT_FALSE(request.activate());
    for (const Feature* feature : features_of(request))
        EXPECT_FALSE(feature->activated());
    EXPECT_TRUE(request.rinit(MODULE_PERSISTENT, 0));
    request.rshutdown(MODULE_PERSISTENT, 0);
    request.deactivate();
}

// Without a message queue RequestStart fails: no feature runs RINIT, RSHUTDOWN and deactivate
// still run. (The queue is made again at the next activation of a process; this test's process
// ends with it.)
TEST(FeaturePhases, FailedRequestStartSkipsRinitOnly) {
    std::optional<NorvPHP::Request> built;  // outlives the engine request, as above
    pallix_embed::Request engine_request;
    NorvPHP::rpc::Queue::destroy_instance();
    NorvPHP::Request& request = built.emplace(*NORVPHP_G(globals), 1);
    EXPECT_TRUE(request.activate());
    for (const Feature* feature : features_of(request))
        EXPECT_TRUE(feature->activated());
    EXPECT_FALSE(request.rinit(MODULE_PERSISTENT, 0));
    request.rshutdown(MODULE_PERSISTENT, 0);
    request.deactivate();
}

}  // namespace
