#include "monitor_request.h"

#include "YLogger.h"
#include "norvphp_request.h"

namespace Monitor {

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

bool Request::custom_event(std::string_view name, std::string_view, std::string_view, int,
                           const zval*) {
    if (!request_.tracing_enabled())
        return false;
    YLOG(YLogger::WARNING, "No Monitoring Custom Event with the name \"{}\"", name);
    return false;
}

}  // namespace Monitor
