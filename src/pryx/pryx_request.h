#pragma once
// The developer toolbar's per-request state; for now only its module start-up, which takes the
// toolbar's process-wide resource slot, its place in the request's phases and its PHP functions
// and classes.
#include "core/norvphp_feature.h"

class PryxRequest : public NorvPHP::Feature {
public:
    // pallix.pryx.enable
    static bool enabled();
    // False (logged) when no global resource slot is left; false fails MINIT.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // pryx_enable() and pryx_disable(); the PryxPlugin class where tracing and the toolbar are on.
    static bool register_php(int type, int module_number);

    // The toolbar grants no request yet, so its phases do nothing.
    explicit PryxRequest(NorvPHP::Request&) {}

private:
    // The process globals' slot that holds the toolbar's function list.
    static int global_resource_id_;
};
