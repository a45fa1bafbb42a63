// Every feature's later phases are safe when its activation did not run: HEAD and OPTIONS
// requests, a failed activation before it, a failed RequestStart (there is no message queue
// under this binary's SAPI, so every RequestStart fails).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "code_trace_request.h"
#include "harness.h"
#include "monitor_request.h"
#include "norvphp_feature.h"
#include "norvphp_globals.h"
#include "norvphp_ini.h"
#include "norvphp_request.h"
#include "pryx_request.h"

namespace {

using NorvPHP::Feature;
using NorvPHP::FeatureType;

class FailsActivation : public Feature {
public:
    explicit FailsActivation(NorvPHP::Request&) {}
    bool activate() override { return false; }
};

constexpr FeatureType kFailsActivation = pallix_embed::test_feature_type<FailsActivation>("fails activation");

Feature* named_feature(const NorvPHP::Request& request, NorvPHP::FeatureId id) {
    switch (id) {
    case NorvPHP::FeatureId::PRYX:
        return request.pryx_request();
    case NorvPHP::FeatureId::CODE_TRACING:
        return request.ct_request();
    case NorvPHP::FeatureId::MONITOR:
        return request.monitor_request();
    default:
        return nullptr;
    }
}

struct Case {
    const char* name;
    const char* method;
    bool failing_feature_first;
    bool request_start_fails;  // else the feature's rinit runs although activation did not
};

constexpr Case kCases[] = {
    {"HEAD", "HEAD", false, false},
    {"OPTIONS", "OPTIONS", false, false},
    {"failed activation", "GET", true, false},
    {"failed RequestStart", "GET", false, true},
};

TEST(FeaturePhases, LaterPhasesRunSafelyWithoutActivation) {
    for (const FeatureType& real : NorvPHP::feature_types()) {
        FeatureType always_on = real;
        always_on.enabled = [] { return true; };
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(real.name) + ", " + c.name);
            pallix_embed::RequestSetup setup;
            setup.method = c.method;
            pallix_embed::Request engine_request(setup);
            std::vector<FeatureType> types;
            if (c.failing_feature_first)
                types.push_back(kFailsActivation);
            types.push_back(always_on);
            {
                NorvPHP::Request request(*NORVPHP_G(globals), 7, types);
                Feature* feature = named_feature(request, real.id);
                ASSERT_NE(feature, nullptr);
                const bool activated = request.activate();
                EXPECT_EQ(activated, !c.failing_feature_first);
                if (c.request_start_fails) {
                    EXPECT_FALSE(request.rinit(MODULE_PERSISTENT, 0));
                    EXPECT_TRUE(feature->activated());
                } else {
                    EXPECT_FALSE(feature->activated());
                    EXPECT_EQ(request.tracing_enabled(), c.failing_feature_first);
                    feature->rinit(MODULE_PERSISTENT, 0);
                }
                request.rshutdown(MODULE_PERSISTENT, 0);
                request.deactivate();
            }
            engine_request.end();
        }
    }
}

}  // namespace
