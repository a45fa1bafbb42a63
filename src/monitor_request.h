#pragma once
// Monitoring's per-request object. For now it holds only its place in the request's phases and
// the custom-event entry of its PHP functions; with no rules loaded no event ever fires.
#include <string_view>

#include "norvphp_feature.h"

namespace Monitor {

class Request : public NorvPHP::Feature {
public:
    static constexpr NorvPHP::FeatureId kId = NorvPHP::FeatureId::MONITOR;
    // pallix.monitor.enable
    static bool enabled();
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // monitor_custom_event(), monitor_custom_event_ex() and their norv_ aliases.
    static bool register_php(int type, int module_number);

    explicit Request(NorvPHP::Request& request);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Raises the custom event of a rule; data is the caller's user value, null when none was
    // given. True when a rule fired.
    bool custom_event(std::string_view name, std::string_view type, std::string_view text,
                      int severity, const zval* data);

private:
    NorvPHP::Request& request_;
};

}  // namespace Monitor
