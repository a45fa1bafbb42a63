#pragma once
// Code tracing's per-request object. For now it holds only its place in the request's phases:
// it records nothing, so a request on which only code tracing is on sends RequestStart and
// RequestEnd alone.
#include <cstdint>

#include "php_engine.h"

namespace NorvPHP {
class Request;
}

namespace CT {

class Request {
public:
    explicit Request(NorvPHP::Request& request);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);

    bool activate();
    bool rinit(int type, int module_number);
    void rshutdown(int type, int module_number);
    void deactivate();

    // Writes a user event into the request's trace: its sequence number from 1, or 0 when
    // nothing was written (no trace is being taken).
    uint32_t user_event(zend_string* text);

private:
    NorvPHP::Request& request_;
};

}  // namespace CT
