#pragma once
// The developer toolbar's per-request state; for now only its module start-up, which takes the
// toolbar's process-wide resource slot, and its place in the request's phases.

namespace NorvPHP {
class Request;
}

class PryxRequest {
public:
    // False (logged) when no global resource slot is left; false fails MINIT.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);

    // The request's phases; the toolbar grants no request yet, so they do nothing.
    explicit PryxRequest(NorvPHP::Request&) {}
    bool activate() { return true; }
    bool rinit(int, int) { return true; }
    void rshutdown(int, int) {}
    void deactivate() {}

private:
    // The process globals' slot that holds the toolbar's function list.
    static int global_resource_id_;
};
