#pragma once
// The module globals block and the "pallix." ini table that writes into it.
#include <cstdint>

#include "core/norvphp_super_globals.h"
#include "engine/php_engine.h"

namespace NorvPHP {
class Globals;
}

// One block per process (non-thread-safe engine). Strings are the engine's pointers to the
// setting's value and are null when a setting has no value.
struct zend_norvphp_globals {
    bool enabled;  // tracing features enabled in this process; only MINIT clears it
    char* log_file;
    char* log_file_cli;
    zend_long log_verbosity_level;
    bool use_php_error_log;
    char* daemon_uri;
    char* tmp_dir;
    char* node_name;
    char* cache_dir;
    struct {
        bool enable;
        char* plugin_dir;
        zend_long cookie_max_age;
        bool collect_locals;
        bool collect_errors;
        bool collect_exceptions;
        bool collect_backtrace_errors_warnings;
        bool collect_backtrace_exceptions;
        zend_long max_backtrace_frames;
        bool collect_raw_output;
        bool collect_sql;
        bool collect_backtrace_sql_queries;
        zend_long max_bound_value_size;
    } pryx;
    struct {
        bool enable;
        bool enable_request;
        zend_long buffer_size;
        zend_long max_string_length;
        zend_long max_array_depth;
        zend_long max_array_elements;
        zend_long max_freq;
        bool trace_time;
        bool trace_memory_usage;
        bool trace_source_lines;
        bool trace_internal_functions;
        bool trace_user_functions;
        bool trace_includes;
        bool trace_arguments;
        bool trace_return_values;
        bool trace_exceptions;
        bool trace_arrays;
        bool trace_write;
        bool trace_headers;
        bool trace_errors;
        bool trace_events;
    } codetracing;
    struct {
        bool enable;
        uint64_t report_super_globals;  // super-global selection mask
    } monitor;
    struct {
        bool enable;
        zend_long daemon_connection_timeout;  // seconds
    } jobqueue;
    NorvPHP::Globals* globals;  // owned; created by GINIT, destroyed by GSHUTDOWN
};

extern zend_norvphp_globals norvphp_globals;
#define NORVPHP_G(v) (norvphp_globals.v)

namespace NorvPHP {

// Update handler of pallix.monitor.report_super_globals; never refuses a value.
ZEND_INI_MH(OnUpdateSuperGlobalsString);

// GINIT defaults, from the ini table: enabled, strings absent, every other field its setting's
// default (monitoring switch and super-global mask stay zero until the table is registered).
void ini_defaults(zend_norvphp_globals& block);

zend_result register_ini_entries(int module_number);
void unregister_ini_entries(int module_number);

// True when the engine string value of a setting is present and not empty.
inline bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace NorvPHP
