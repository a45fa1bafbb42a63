#pragma once
// Code tracing's per-request object. For now it holds only its place in the request's phases and
// the user-event entry of its PHP function: it records nothing, so a request on which only code
// tracing is on sends RequestStart and RequestEnd alone.
#include <cstdint>

#include "norvphp_feature.h"

namespace CT {

class Request : public NorvPHP::Feature {
public:
    static constexpr NorvPHP::FeatureId kId = NorvPHP::FeatureId::CODE_TRACING;
    // pallix.codetracing.enable
    static bool enabled();
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // norv_codetracing_event()
    static bool register_php(int type, int module_number);

    explicit Request(NorvPHP::Request& request);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Writes a user event into the request's trace: its sequence number from 1, or 0 when
    // nothing was written (no trace is being taken).
    uint32_t user_event(zend_string* text);

private:
    NorvPHP::Request& request_;
};

}  // namespace CT
