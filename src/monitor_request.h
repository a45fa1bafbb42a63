#pragma once
// Monitoring's per-request object. For now it holds only its place in the request's phases and
// the custom-event entry of the PHP functions; with no rules loaded no event ever fires.
#include <string_view>

#include "php_engine.h"

namespace NorvPHP {
class Request;
}

namespace Monitor {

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

    // Raises the custom event of a rule; data is the caller's user value, null when none was
    // given. True when a rule fired.
    bool custom_event(std::string_view name, std::string_view type, std::string_view text,
                      int severity, const zval* data);

private:
    NorvPHP::Request& request_;
};

}  // namespace Monitor
