/*
 * Connects the PHP engine to the process globals, both as a zend_extension and as the module which
 * that extension starts. The extension's start-up sets a flag and starts the module, whose MINIT
 * registers settings, logging and features. For a request the engine then runs activate, RINIT,
 * RSHUTDOWN and deactivate, each passed on to the Globals object unless the extension is disabled
 * or PHP is still starting its modules. The PHP functions reach the traced request through that
 * same object, which GINIT creates and GSHUTDOWN deletes.
 */
#include "norvphp_ext.h"

#include <memory>
#include <string>
#include <string_view>

#include "YLogger.h"
#include "code_trace_request.h"
#include "monitor_request.h"
#include "norvphp_globals.h"
#include "norvphp_ini.h"
#include "norvphp_request.h"
#include "norvphp_version.h"
#include "pryx_log_php_sink.h"
#include "pryx_plugin.h"

zend_norvphp_globals norvphp_globals;

namespace {

// Print, array and no-ping are separate bits, so they combine: print with no-ping is 1 | 4 = 5.
// Ping is 0 and adds no bit, which makes it the same as leaving no-ping out.
constexpr zend_long kInfoPrint = 1;
constexpr zend_long kInfoArray = 2;
constexpr zend_long kInfoNoPing = 4;
constexpr zend_long kInfoPing = 0;

const char* enabled_text(bool on) { return on ? "Enabled" : "Disabled"; }

// Set by the zend_extension start-up, which starts the module. A module started without it was
// loaded with extension=: the engine then runs none of the zend_extension phases, so nothing
// would be traced; it stays inactive and says so.
bool g_started_as_zend_extension = false;

// Clears the feature switches as well as the main one: RINIT and activate stop at the main switch,
// but the phpinfo() table prints each switch by itself and would otherwise still show features as
// enabled.
void stay_inactive_as_plain_extension() {
    php_error_docref(nullptr, E_CORE_WARNING,
                     "%s must be loaded with zend_extension=, not extension=; it stays inactive",
                     NorvPHP::kModuleName);
    NORVPHP_G(enabled) = false;
    NORVPHP_G(pryx.enable) = false;
    NORVPHP_G(codetracing.enable) = false;
    NORVPHP_G(monitor.enable) = false;
    NORVPHP_G(jobqueue.enable) = false;
}

// The sinks chosen at module start-up: the PHP error log when asked for, and the log file (under
// the command line its own file when one is set).
void set_up_logging() {
    YLogger& logger = YLogger::instance();
    if (NORVPHP_G(use_php_error_log))
        logger.addSink(std::make_unique<PryxLogPhpSink>(), YLogger::WARNING);

    // With log_file "a" and log_file_cli "b", a command-line run logs to "b" and other runs to
    // "a". A command-line run with no log_file_cli falls back to "a".
    const char* file = NORVPHP_G(log_file);
    if (NorvPHP::Globals::isCliMode() && NorvPHP::is_set(NORVPHP_G(log_file_cli)))
        file = NORVPHP_G(log_file_cli);
    // Without a file name there is no file sink; a PHP error log sink added above stays in use.
    if (!NorvPHP::is_set(file))
        return;
    // A log file that cannot be opened is survived: a warning, since an error-level line would
    // reach the PHP error log as a fatal error and fail every run of the process.
    if (!logger.addSink(std::make_unique<YLogger::FileSink>(file),
                        YLogger::clampLevel(NORVPHP_G(log_verbosity_level))))
        YLOG(YLogger::WARNING, "Failed to open log file {}", file);
}

}  // namespace

// Module phases.

static PHP_GINIT_FUNCTION(norvphp) {
    // The macro's parameter has the same name as the global block and hides it here, so the code
    // works on the block the engine passes in. The defaults written now are the values in force
    // until MINIT registers the INI entries, and they remain so where MINIT returns before that.
    auto* block = static_cast<zend_norvphp_globals*>(norvphp_globals);
    YLOG(YLogger::DEBUG, "GINIT");
    NorvPHP::ini_defaults(*block);
    block->globals = new NorvPHP::Globals();
}

static PHP_GSHUTDOWN_FUNCTION(norvphp) {
    auto* block = static_cast<zend_norvphp_globals*>(norvphp_globals);
    YLOG(YLogger::DEBUG, "GSHUTDOWN");
    // done() needs the live object, so it comes before the delete. The pointer is then cleared
    // because the other phases and the PHP functions take null to mean that there are no process
    // globals.
    if (block->globals) {
        block->globals->done();
        delete block->globals;
        block->globals = nullptr;
    }
}

static PHP_MINIT_FUNCTION(norvphp) {
    // Reports success although nothing is set up, so PHP itself starts normally. No INI entries,
    // constants or log sinks exist after this return, which is why MSHUTDOWN makes the same test
    // before undoing them.
    if (!g_started_as_zend_extension) {
        stay_inactive_as_plain_extension();
        return SUCCESS;
    }
    // Must come before set_up_logging() and the minit of the globals, since the log settings and
    // feature switches they go by get their configured values here.
    NorvPHP::register_ini_entries(module_number);
    // Persistent, because MINIT runs once per process and the constants have to outlast the single
    // request.
    REGISTER_LONG_CONSTANT("PALLIX_INFO_PRINT", kInfoPrint, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_ARRAY", kInfoArray, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_NO_PING", kInfoNoPing, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_PING", kInfoPing, CONST_CS | CONST_PERSISTENT);

    set_up_logging();
    YLOG(YLogger::BANNER, "{} v{}", NorvPHP::kModuleName, NorvPHP::kVersionText);
    YLOG(YLogger::DEBUG, "MINIT");

    // A failure here also fails the extension's start-up, which checks the result of starting the
    // module.
    if (!NORVPHP_G(globals) || !NORVPHP_G(globals)->minit(type, module_number))
        return FAILURE;
    if (NORVPHP_G(enabled) && NORVPHP_G(pryx.enable))
        register_class_PryxPlugin();
    YLOG(YLogger::BANNER, "Pallix for PHP {} initialized", PHP_VERSION);
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(norvphp) {
    if (!g_started_as_zend_extension)
        return SUCCESS;
    YLOG(YLogger::DEBUG, "MSHUTDOWN");
    // The features shut down while the INI entries are still registered; those go last, after the
    // final log line.
    if (NORVPHP_G(globals))
        NORVPHP_G(globals)->mshutdown(type, module_number);
    YLOG(YLogger::BANNER, "Pallix finalized");
    NorvPHP::unregister_ini_entries(module_number);
    return SUCCESS;
}

static PHP_RINIT_FUNCTION(norvphp) {
    // An inactive extension still reports success, since a failing RINIT would count as a failed
    // request start for PHP.
    if (!NORVPHP_G(enabled) || !NORVPHP_G(globals))
        return SUCCESS;
    if (php_during_module_startup()) {
        YLOG(YLogger::DEBUG, "RINIT ignored during module startup");
        return SUCCESS;
    }
    YLOG(YLogger::DEBUG, "RINIT");
    NORVPHP_G(globals)->rinit(type, module_number);
    return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(norvphp) {
    // These tests repeat those of RINIT and must stay alike, or rshutdown would run for a request
    // whose rinit was skipped.
    if (!NORVPHP_G(enabled) || !NORVPHP_G(globals))
        return SUCCESS;
    if (php_during_module_startup()) {
        YLOG(YLogger::DEBUG, "RSHUTDOWN ignored during module startup");
        return SUCCESS;
    }
    YLOG(YLogger::DEBUG, "RSHUTDOWN");
    NORVPHP_G(globals)->rshutdown(type, module_number);
    return SUCCESS;
}

// Each row shows its own switch, so a feature can read "Enabled" while the Pallix row reads
// "Disabled".
static PHP_MINFO_FUNCTION(norvphp) {
    php_info_print_table_start();
    php_info_print_table_row(2, "Pallix", enabled_text(NORVPHP_G(enabled)));
    php_info_print_table_row(2, "Pryx", enabled_text(NORVPHP_G(pryx.enable)));
    php_info_print_table_row(2, "Monitoring", enabled_text(NORVPHP_G(monitor.enable)));
    php_info_print_table_row(2, "Code Tracing", enabled_text(NORVPHP_G(codetracing.enable)));
    php_info_print_table_row(2, "Job Queue", enabled_text(NORVPHP_G(jobqueue.enable)));
    php_info_print_table_row(2, "Version", NorvPHP::kVersionText);
    php_info_print_table_row(2, "norv-rpc API", std::to_string(NorvPHP::kRpcApiVersion).c_str());
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

// PHP functions. Without a traced request they report that and return false or null.

static PHP_FUNCTION(pryx_disable) { ZEND_PARSE_PARAMETERS_NONE(); }

static PHP_FUNCTION(pryx_enable) { ZEND_PARSE_PARAMETERS_NONE(); }

// The view keeps the stored length, so text with embedded NUL bytes stays whole. It owns nothing
// and is valid only as long as the string; null is not accepted.
static std::string_view text_of(const zend_string* text) { return {ZSTR_VAL(text), ZSTR_LEN(text)}; }

// The current traced request; null (with a warning when the process globals are missing too)
// where the request is not traced.
static NorvPHP::Request* current_request(bool& have_globals) {
    // Tells two kinds of null apart through have_globals: missing globals are logged here, while a
    // request that is not traced is left for the caller to report. Callers warn only when
    // have_globals is true, so one call logs one warning.
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    have_globals = globals != nullptr;
    if (!have_globals)
        YLOG(YLogger::WARNING, "No NorvPHP globals instance");
    return have_globals ? globals->request() : nullptr;
}

// Both custom-event functions raise the event on the monitoring of the current request; data is
// null when the caller gave none.
static void raise_custom_event(zval* return_value, std::string_view rule, const zend_string* type,
                               const zend_string* text, int severity, const zval* data) {
    bool have_globals = false;
    NorvPHP::Request* request = current_request(have_globals);
    Monitor::Request* monitor = request ? request->monitor_request() : nullptr;
    if (!monitor) {
        if (have_globals)
            YLOG(YLogger::WARNING, "No NorvPHP request instance");
        RETURN_FALSE;
    }
    RETURN_BOOL(monitor->custom_event(rule, text_of(type), text_of(text), severity, data));
}

static PHP_FUNCTION(monitor_custom_event) {
    zend_string* event_type = nullptr;
    zend_string* text = nullptr;
    zval* user_data = nullptr;
    // Has to match the default "-2" in the arginfo below, which is what reflection shows to PHP
    // code.
    zend_long user_severity = -2;
    ZEND_PARSE_PARAMETERS_START(2, 4)
        Z_PARAM_STR(event_type)
        Z_PARAM_STR(text)
        Z_PARAM_OPTIONAL
        Z_PARAM_ZVAL(user_data)
        Z_PARAM_LONG(user_severity)
    ZEND_PARSE_PARAMETERS_END();
    // user_data is a null pointer only when the argument was omitted; a PHP null passed explicitly
    // arrives as a pointer to a null value.
    raise_custom_event(return_value, "Custom Event", event_type, text, static_cast<int>(user_severity),
                       user_data);
}

static PHP_FUNCTION(monitor_custom_event_ex) {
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
    raise_custom_event(return_value, text_of(rule_name), event_type, text, -2, user_data);
}

// Gives PHP three distinct answers: null without a traced request or when no event was recorded, 0
// when the request has no code tracing, and otherwise the event's sequence number.
static PHP_FUNCTION(norv_codetracing_event) {
    zend_string* event_name = nullptr;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(event_name)
    ZEND_PARSE_PARAMETERS_END();
    bool have_globals = false;
    NorvPHP::Request* request = current_request(have_globals);
    if (!request) {
        if (have_globals)
            YLOG(YLogger::WARNING, "No NorvPHP request instance");
        RETURN_NULL();
    }
    CT::Request* code_trace = request->ct_request();
    if (!code_trace) {
        YLOG(YLogger::DEBUG, "Code Tracing disabled; ignoring User Code Tracing event");
        RETURN_LONG(0);
    }
    // A sequence of 7 is returned as 7, whereas 0 becomes null, so that a returned 0 keeps its
    // single meaning of code tracing being off.
    if (const uint32_t sequence = code_trace->user_event(event_name))
        RETURN_LONG(sequence);
    RETURN_NULL();
}

// In these blocks the number before the return type counts the required parameters and must agree
// with the minimum each function parses, such as 2 of 4 for monitor_custom_event. The final 1 or 0
// says whether the declared return type admits null.
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_pryx_toggle, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_monitor_custom_event, 0, 2, _IS_BOOL, 1)
    ZEND_ARG_TYPE_INFO(0, type, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, userData, IS_MIXED, 0, "null")
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, userSeverity, IS_LONG, 0, "-2")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_monitor_custom_event_ex, 0, 3, _IS_BOOL, 1)
    ZEND_ARG_TYPE_INFO(0, type, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, ruleName, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, userData, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_norv_codetracing_event, 0, 1, IS_LONG, 1)
    ZEND_ARG_TYPE_INFO(0, eventName, IS_STRING, 0)
ZEND_END_ARG_INFO()

static const zend_function_entry norvphp_functions[] = {
    PHP_FE(pryx_disable, arginfo_pryx_toggle)
    PHP_FE(pryx_enable, arginfo_pryx_toggle)
    PHP_FE(monitor_custom_event, arginfo_monitor_custom_event)
    PHP_FALIAS(norv_monitor_custom_event, monitor_custom_event, arginfo_monitor_custom_event)
    PHP_FE(monitor_custom_event_ex, arginfo_monitor_custom_event_ex)
    PHP_FALIAS(norv_monitor_custom_event_ex, monitor_custom_event_ex, arginfo_monitor_custom_event_ex)
    PHP_FE(norv_codetracing_event, arginfo_norv_codetracing_event)
    PHP_FE_END
};

// Fields are positional. The globals entry and the GINIT and GSHUTDOWN pair belong together: the
// engine passes that block to both. The null after them is the unused post-deactivate hook.
zend_module_entry norvphp_module_entry = {
    STANDARD_MODULE_HEADER,
    NorvPHP::kModuleName,
    norvphp_functions,
    PHP_MINIT(norvphp),
    PHP_MSHUTDOWN(norvphp),
    PHP_RINIT(norvphp),
    PHP_RSHUTDOWN(norvphp),
    PHP_MINFO(norvphp),
    PALLIX_VERSION,
    PHP_MODULE_GLOBALS(norvphp),
    PHP_GINIT(norvphp),
    PHP_GSHUTDOWN(norvphp),
    nullptr,
    STANDARD_MODULE_PROPERTIES_EX,
};

// zend_extension phases.

static int norvphp_extension_startup(zend_extension* extension) {
    // Must be set before the module is started: zend_startup_module() runs MINIT within the call,
    // and MINIT would otherwise take the inactive path.
    g_started_as_zend_extension = true;
    if (zend_startup_module(&norvphp_module_entry) != SUCCESS)
        return FAILURE;
    YLOG(YLogger::DEBUG, "STARTUP");
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    // Runs after MINIT, so the globals have been through minit when startup is called. Null
    // globals count as a failure.
    return globals && globals->startup(extension) ? SUCCESS : FAILURE;
}

static void norvphp_extension_shutdown(zend_extension* extension) {
    YLOG(YLogger::DEBUG, "SHUTDOWN");
    // A static call, so it does not depend on the globals object still existing. The logger is
    // destroyed last because the steps before it may log.
    NorvPHP::Globals::shutdown(extension);
    YLogger::destroyInstance();
}

static void norvphp_extension_activate() {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    if (!globals)
        return;
    if (php_during_module_startup()) {
        YLOG(YLogger::DEBUG, "Activate ignored during module startup");
        return;
    }
    // Runs even when the extension is disabled. The switch is read only afterwards, so a change
    // made to it by pre_activate already counts for this request.
    globals->pre_activate();
    if (!NORVPHP_G(enabled))
        return;
    YLOG(YLogger::DEBUG, "ACTIVATE");
    globals->activate();
}

static void norvphp_extension_deactivate() {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    if (!globals)
        return;
    if (php_during_module_startup()) {
        YLOG(YLogger::DEBUG, "Deactivate ignored during module startup");
        return;
    }
    // Follows the same conditions as activate, so that deactivate has an activate to undo.
    if (!NORVPHP_G(enabled))
        return;
    YLOG(YLogger::DEBUG, "DEACTIVATE");
    globals->deactivate();
}

// The execution hook keeps its filter results with compiled scripts; until it exists there is
// nothing to reset or to persist.
static void norvphp_op_array_handler(zend_op_array*) {}

// Zero reports that no bytes of the cached script's memory were used.
static size_t norvphp_op_array_persist(zend_op_array*, void*) { return 0; }

extern "C" {

// The engine looks these symbols up by name, hence the C linkage. It compares the API number and
// build ID with its own before it accepts the extension.
ZEND_DLEXPORT zend_extension_version_info extension_version_info = {ZEND_EXTENSION_API_NO,
                                                                    const_cast<char*>(ZEND_EXTENSION_BUILD_ID)};

// Fields are positional, and a null handler means the engine has no hook to call for that event.
ZEND_DLEXPORT zend_extension zend_extension_entry = {
    NorvPHP::kModuleName,
    NorvPHP::kVersionText,
    "The Pallix developers",
    "https://pallix.invalid/",
    "Copyright (c) The Pallix developers",
    norvphp_extension_startup,
    norvphp_extension_shutdown,
    norvphp_extension_activate,
    norvphp_extension_deactivate,
    nullptr,  // message_handler
    norvphp_op_array_handler,
    nullptr,  // statement_handler
    nullptr,  // fcall_begin_handler
    nullptr,  // fcall_end_handler
    nullptr,  // op_array_ctor
    nullptr,  // op_array_dtor
    nullptr,  // api_no_check
    nullptr,  // build_id_check
    nullptr,  // op_array_persist_calc
    norvphp_op_array_persist,
    nullptr,  // reserved5
    nullptr,  // reserved6
    nullptr,  // reserved7
    nullptr,  // reserved8
    nullptr,  // handle
    -1,       // resource_number
};

// PHP calls this when the library is loaded with extension=. The module then starts without
// norvphp_extension_startup, and MINIT finds the flag still false.
ZEND_DLEXPORT zend_module_entry* get_module() { return &norvphp_module_entry; }

}  // extern "C"
