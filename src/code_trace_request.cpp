/*
 * Connects code tracing to the request's phases and offers PHP a function for user events. The
 * function looks up the current request, then its tracing object, and hands the event on. As
 * user_event() answers 0 here, PHP gets null when the object exists and 0 when it does not.
 */
#include "code_trace_request.h"

#include "YLogger.h"
#include "code_trace_request_arginfo.h"
#include "norvphp_firewall.h"
#include "norvphp_ini.h"
#include "norvphp_request.h"

namespace CT {

bool Request::enabled() { return NORVPHP_G(codetracing.enable); }

bool Request::minit(int, int) { return true; }

void Request::mshutdown(int, int) {}

bool Request::register_php(int type, int) { return NorvPHP::register_functions(ext_functions, type); }

Request::Request(NorvPHP::Request& request) : request_(request) { (void)request_; }

// No trace is taken yet, so no event is ever written.
uint32_t Request::user_event(zend_string*) { return 0; }

}  // namespace CT

PHP_FUNCTION(norv_codetracing_event) {
    // The RETURN macros set the return value of the enclosing PHP function, but leave just this
    // lambda.
    NorvPHP::firewall(
        "norv_codetracing_event",
        [&] {
            zend_string* event_name = nullptr;
            ZEND_PARSE_PARAMETERS_START(1, 1)
                Z_PARAM_STR(event_name)
            ZEND_PARSE_PARAMETERS_END();
            NorvPHP::Request* request = NorvPHP::Request::current_or_warn();
            if (!request)
                RETURN_NULL();
            CT::Request* code_trace = request->ct_request();
            if (!code_trace) {
                YLOG(YLogger::DEBUG, "Code Tracing disabled; ignoring User Code Tracing event");
                RETURN_LONG(0);
            }
            if (const uint32_t sequence = code_trace->user_event(event_name))
                RETURN_LONG(sequence);
            RETURN_NULL();
        },
        [&] { RETVAL_NULL(); });
}
