#include "code_trace_request.h"

namespace CT {

Request::Request(NorvPHP::Request& request) : request_(request) {}

bool Request::minit(int, int) {
    return true;
}

void Request::mshutdown(int, int) {}

bool Request::activate() {
    return true;
}

bool Request::rinit(int, int) {
    return true;
}

void Request::rshutdown(int, int) {}

void Request::deactivate() {}

// No trace is taken yet, so no event is ever written.
uint32_t Request::user_event(zend_string*) {
    return 0;
}

}  // namespace CT
