#include "core/norvphp_ext.h"

#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include "YLogger.h"
#include "hooks/norvphp_exec_handler.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "core/norvphp_version.h"
#include "core/log_php_sink.h"

zend_norvphp_globals norvphp_globals;

namespace {

const char* enabled_text(bool on) { return on ? "Enabled" : "Disabled"; }

// Set by the zend_extension start-up, which starts the module. A module started without it was
// loaded with extension=: the engine then runs none of the zend_extension phases, so nothing
// would be traced; it stays inactive and says so.
bool g_started_as_zend_extension = false;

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

// Owned by the logger, which lives until the extension shuts down.
LogPhpSink* php_log_sink = nullptr;

// Lines for the PHP error log wait from the extension's activation to the request's start-up.
void hold_php_log() {
    if (php_log_sink)
        php_log_sink->hold();
}

void release_php_log() {
    if (php_log_sink)
        php_log_sink->release();
}

// The sinks chosen at module start-up: the PHP error log when asked for, and the log file (under
// the command line its own file when one is set).
void set_up_logging() {
    YLogger& logger = YLogger::instance();
    if (NORVPHP_G(use_php_error_log)) {
        auto sink = std::make_unique<LogPhpSink>();
        php_log_sink = sink.get();
        logger.addSink(std::move(sink), YLogger::WARNING);
    }

    const char* file = NORVPHP_G(log_file);
    if (NorvPHP::Globals::isCliMode() && NorvPHP::is_set(NORVPHP_G(log_file_cli)))
        file = NORVPHP_G(log_file_cli);
    if (!NorvPHP::is_set(file))
        return;
    // A log file that cannot be opened is survived: a warning, since an error-level line would
    // reach the PHP error log as a fatal error and fail every run of the process. With no log to
    // tell, it goes to standard error too, which servers keep in their own error log; start-up
    // runs once in a server's parent, so the line is written once.
    auto sink = std::make_unique<YLogger::FileSink>(file);
    const std::string refused = sink->error();
    if (logger.addSink(std::move(sink), YLogger::clampLevel(NORVPHP_G(log_verbosity_level))))
        return;
    const std::string line =
        YLogger::sanitize(fmt::format("{}: Failed to open log file {}: {}", NorvPHP::kModuleName, file, refused)) +
        "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    YLOG(YLogger::WARNING, "Failed to open log file {}: {}", file, refused);
}

}  // namespace

// Module phases. Every handler runs its body through the firewall; the second callable is the
// phase's failure path.

static PHP_GINIT_FUNCTION(norvphp) {
    auto* block = static_cast<zend_norvphp_globals*>(norvphp_globals);
    NorvPHP::firewall("GINIT", [&] {
        NorvPHP::ini_defaults(*block);
        block->globals = new NorvPHP::Globals();
    });
}

static PHP_GSHUTDOWN_FUNCTION(norvphp) {
    auto* block = static_cast<zend_norvphp_globals*>(norvphp_globals);
    NorvPHP::firewall("GSHUTDOWN", [&] {
        YLOG(YLogger::DEBUG, "GSHUTDOWN");
        if (block->globals) {
            block->globals->done();
            delete std::exchange(block->globals, nullptr);
        }
    });
}

static PHP_MINIT_FUNCTION(norvphp) {
    return NorvPHP::firewall(
        "MINIT",
        [&]() -> zend_result {
            if (!g_started_as_zend_extension) {
                stay_inactive_as_plain_extension();
                return SUCCESS;
            }
            NorvPHP::register_ini_entries(module_number);

            set_up_logging();
            YLOG(YLogger::BANNER, "{} v{}", NorvPHP::kModuleName, NorvPHP::kVersionText);
            YLOG(YLogger::DEBUG, "MINIT");

            if (!NORVPHP_G(globals) || !NORVPHP_G(globals)->minit(type, module_number))
                return FAILURE;
            YLOG(YLogger::BANNER, "Pallix for PHP {} initialized", PHP_VERSION);
            return SUCCESS;
        },
        [] { return FAILURE; });
}

static PHP_MSHUTDOWN_FUNCTION(norvphp) {
    if (!g_started_as_zend_extension)
        return SUCCESS;
    NorvPHP::firewall("MSHUTDOWN", [&] {
        YLOG(YLogger::DEBUG, "MSHUTDOWN");
        if (NORVPHP_G(globals))
            NORVPHP_G(globals)->mshutdown(type, module_number);
        YLOG(YLogger::BANNER, "Pallix finalized");
    });
    NorvPHP::unregister_ini_entries(module_number);
    return SUCCESS;
}

// RINIT and RSHUTDOWN report success to the engine whatever happens inside.
static PHP_RINIT_FUNCTION(norvphp) {
    NorvPHP::firewall("RINIT", [&] {
        release_php_log();
        if (!NORVPHP_G(enabled) || !NORVPHP_G(globals))
            return;
        if (php_during_module_startup()) {
            YLOG(YLogger::DEBUG, "RINIT ignored during module startup");
            return;
        }
        YLOG(YLogger::DEBUG, "RINIT");
        NORVPHP_G(globals)->rinit(type, module_number);
    });
    return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(norvphp) {
    NorvPHP::firewall("RSHUTDOWN", [&] {
        if (!NORVPHP_G(enabled) || !NORVPHP_G(globals))
            return;
        if (php_during_module_startup()) {
            YLOG(YLogger::DEBUG, "RSHUTDOWN ignored during module startup");
            return;
        }
        YLOG(YLogger::DEBUG, "RSHUTDOWN");
        NORVPHP_G(globals)->rshutdown(type, module_number);
    });
    return SUCCESS;
}

static PHP_MINFO_FUNCTION(norvphp) {
    NorvPHP::firewall("MINFO", [&] {
        php_info_print_table_start();
        php_info_print_table_row(2, "Pallix", enabled_text(NORVPHP_G(enabled)));
        php_info_print_table_row(2, "Pryx", enabled_text(NORVPHP_G(pryx.enable)));
        php_info_print_table_row(2, "Monitoring", enabled_text(NORVPHP_G(monitor.enable)));
        php_info_print_table_row(2, "Code Tracing", enabled_text(NORVPHP_G(codetracing.enable)));
        php_info_print_table_row(2, "Job Queue", enabled_text(NORVPHP_G(jobqueue.enable)));
        php_info_print_table_row(2, "Version", NorvPHP::kVersionText);
        php_info_print_table_row(2, "norv-rpc API", std::to_string(NorvPHP::kRpcApiVersion).c_str());
        php_info_print_table_end();
    });
    DISPLAY_INI_ENTRIES();
}

zend_module_entry norvphp_module_entry = {
    STANDARD_MODULE_HEADER,
    NorvPHP::kModuleName,
    nullptr,  // each feature registers its own functions at MINIT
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

static int norvphp_extension_startup(zend_extension*) noexcept {
    g_started_as_zend_extension = true;
    return NorvPHP::firewall(
        "STARTUP",
        [&] {
            if (zend_startup_module(&norvphp_module_entry) != SUCCESS)
                return FAILURE;
            YLOG(YLogger::DEBUG, "STARTUP");
            return NORVPHP_G(globals) ? SUCCESS : FAILURE;
        },
        [] { return FAILURE; });
}

static void norvphp_extension_shutdown(zend_extension* extension) noexcept {
    NorvPHP::firewall("SHUTDOWN", [&] {
        YLOG(YLogger::DEBUG, "SHUTDOWN");
        NorvPHP::Globals::shutdown(extension);
    });
    YLogger::destroyInstance();
}

// A failed activation leaves no request object: the request is not traced.
static void norvphp_extension_activate() noexcept {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    if (!globals)
        return;
    NorvPHP::firewall(
        "ACTIVATE",
        [&] {
            hold_php_log();
            if (php_during_module_startup()) {
                YLOG(YLogger::DEBUG, "Activate ignored during module startup");
                return;
            }
            globals->pre_activate();
            if (!NORVPHP_G(enabled))
                return;
            YLOG(YLogger::DEBUG, "ACTIVATE");
            globals->activate();
        },
        [&] { globals->drop_request(); });
}

static void norvphp_extension_deactivate() noexcept {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    if (!globals)
        return;
    NorvPHP::firewall(
        "DEACTIVATE",
        [&] {
            // A request whose start-up ended before this module's RINIT.
            release_php_log();
            if (php_during_module_startup()) {
                YLOG(YLogger::DEBUG, "Deactivate ignored during module startup");
                return;
            }
            if (!NORVPHP_G(enabled))
                return;
            YLOG(YLogger::DEBUG, "DEACTIVATE");
            globals->deactivate();
        },
        [&] { globals->drop_request(); });
}

// The execution hook keeps its filter results with compiled scripts.
static void norvphp_op_array_handler(zend_op_array* op_array) noexcept {
    NorvPHP::firewall("op_array_handler", [&] {
        if (NorvPHP::ExecHandler* exec = NORVPHP_G(enabled) ? NorvPHP::ExecHandler::instance() : nullptr)
            exec->op_array_handler(op_array);
    });
}

static size_t norvphp_op_array_persist(zend_op_array* op_array, void*) noexcept {
    NorvPHP::firewall("op_array_persist", [&] {
        if (NorvPHP::ExecHandler* exec = NORVPHP_G(enabled) ? NorvPHP::ExecHandler::instance() : nullptr)
            exec->op_array_persist(op_array);
    });
    return 0;
}

extern "C" {

ZEND_DLEXPORT zend_extension_version_info extension_version_info = {ZEND_EXTENSION_API_NO,
                                                                    const_cast<char*>(ZEND_EXTENSION_BUILD_ID)};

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

ZEND_DLEXPORT zend_module_entry* get_module() { return &norvphp_module_entry; }

}  // extern "C"
