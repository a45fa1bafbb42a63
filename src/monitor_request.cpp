/*
 * Carries a custom event from PHP code to the monitoring of the current request. The two PHP
 * functions parse their arguments inside a firewall call and hand them to raise_custom_event,
 * which finds the request and its monitoring object and turns the answer of custom_event into the
 * PHP return value. With no rule loaded that answer is false on both paths, and the module phases
 * here hold no state to set up or release.
 */
#include "monitor_request.h"

#include "YLogger.h"
#include "monitor_request_arginfo.h"
#include "norvphp_firewall.h"
#include "norvphp_ini.h"
#include "norvphp_request.h"

namespace Monitor {

bool Request::enabled() { return NORVPHP_G(monitor.enable); }

bool Request::minit(int, int) { return true; }

void Request::mshutdown(int, int) {}

bool Request::register_php(int type, int) { return NorvPHP::register_functions(ext_functions, type); }

Request::Request(NorvPHP::Request& request) : request_(request) {}

bool Request::custom_event(std::string_view name, std::string_view, std::string_view, int,
                           const zval*) {
    // An untraced request gets its false without a log line; a traced one also logs the rule name
    // that was asked for.
    if (!request_.tracing_enabled())
        return false;
    YLOG(YLogger::WARNING, "No Monitoring Custom Event with the name \"{}\"", name);
    return false;
}

}  // namespace Monitor

namespace {

std::string_view text_of(const zend_string* text) { return {ZSTR_VAL(text), ZSTR_LEN(text)}; }

// Both custom-event functions raise the event on the monitoring of the current request; data is
// null when the caller gave none.
void raise_custom_event(zval* return_value, std::string_view rule, const zend_string* type,
                        const zend_string* text, int severity, const zval* data) {
    NorvPHP::Request* request = NorvPHP::Request::current_or_warn();
    // The macro writes through the parameter named return_value and leaves this helper, so the
    // parameter must keep that name.
    if (!request)
        RETURN_FALSE;
    Monitor::Request* monitor = request->monitor_request();
    if (!monitor) {
        YLOG(YLogger::WARNING, "No NorvPHP request instance");
        RETURN_FALSE;
    }
    RETURN_BOOL(monitor->custom_event(rule, text_of(type), text_of(text), severity, data));
}

}  // namespace

PHP_FUNCTION(monitor_custom_event) {
    NorvPHP::firewall(
        "monitor_custom_event",
        [&] {
            zend_string* event_type = nullptr;
            zend_string* text = nullptr;
            zval* user_data = nullptr;
            zend_long user_severity = -2;
            // Rejected arguments make the macro return, which leaves only this lambda, so the
            // event is not raised.
            ZEND_PARSE_PARAMETERS_START(2, 4)
                Z_PARAM_STR(event_type)
                Z_PARAM_STR(text)
                Z_PARAM_OPTIONAL
                Z_PARAM_ZVAL(user_data)
                Z_PARAM_LONG(user_severity)
            ZEND_PARSE_PARAMETERS_END();
            raise_custom_event(return_value, "Custom Event", event_type, text,
                               static_cast<int>(user_severity), user_data);
        },
        [&] { RETVAL_FALSE; });
}

PHP_FUNCTION(monitor_custom_event_ex) {
    NorvPHP::firewall(
        "monitor_custom_event_ex",
        [&] {
            zend_string* event_type = nullptr;
            zend_string* text = nullptr;
            zend_string* rule_name = nullptr;
            zval* user_data = nullptr;
            ZEND_PARSE_PARAMETERS_START(3, 4)
                Z_PARAM_STR(event_type)
                Z_PARAM_STR(text)
                Z_PARAM_STR(rule_name)
                Z_PARAM_OPTIONAL
                Z_PARAM_ZVAL(user_data)
            ZEND_PARSE_PARAMETERS_END();
            // This variant takes no severity from PHP and passes -2, the default of
            // monitor_custom_event.
            raise_custom_event(return_value, text_of(rule_name), event_type, text, -2, user_data);
        },
        [&] { RETVAL_FALSE; });
}
