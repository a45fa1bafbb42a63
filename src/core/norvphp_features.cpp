/*
 * Holds the ordered table of request features; module start-up walks it to register their PHP
 * functions and classes.
 */
#include "codetrace/code_trace_request.h"
#include "monitor/monitor_request.h"
#include "core/norvphp_feature.h"
#include "pryx/pryx_request.h"

namespace NorvPHP {

namespace {

constexpr FeatureType kFeatureTypes[] = {
    feature_type<PryxRequest>("developer toolbar"),
    feature_type<CT::Request>("code tracing"),
    feature_type<Monitor::Request>("monitoring"),
};

}  // namespace

std::span<const FeatureType> feature_types() { return kFeatureTypes; }

bool features_register_php(int type, int module_number) {
    for (const FeatureType& feature : kFeatureTypes)
        if (!feature.register_php(type, module_number))
            return false;
    return true;
}

// The null scope makes these global functions rather than methods, and the null table selects the
// engine's own function table.
bool register_functions(const zend_function_entry* functions, int type) {
    return zend_register_functions(nullptr, functions, nullptr, type) == SUCCESS;
}

}  // namespace NorvPHP
