/*
 * Declares the extension's settings in one table that ties each name to a default, a scope, a
 * handler and a field of the process globals. Registration hands the table to the engine, which
 * runs the handlers to fill those globals. The same handlers can also write the built-in defaults
 * into a block the caller supplies, without touching the live globals. Both paths rest on a
 * handler finding its field as a base plus an offset, so a handler must suit the type of its
 * field.
 */
#include "core/norvphp_ini.h"

#include <string_view>

namespace NorvPHP {

// Turns the setting's text into a number once, at update time, so readers of the field need not
// parse it. An absent value gives 0.
ZEND_INI_MH(OnUpdateSuperGlobalsString) {
    (void)entry;
    (void)mh_arg3;
    (void)stage;
    // The macro adds the offset in mh_arg1 to the base that mh_arg2 gives. Nothing checks the
    // cast, so this handler may only be bound to a uint64_t field.
    auto* field = reinterpret_cast<uint64_t*>(ZEND_INI_GET_ADDR());
    *field = new_value ? parse_super_globals(ZSTR_VAL(new_value), ZSTR_LEN(new_value)) : 0;
    // No value is refused here: whatever parse_super_globals returns is stored as the new setting.
    return SUCCESS;
}

namespace {

// Adds the common prefix and records the field's offset within the globals, so "log_file" becomes
// the setting pallix.log_file. PHP_INI_SYSTEM entries are fixed by the server's configuration,
// while PHP_INI_ALL entries can also change during a request through ini_set(), which runs the
// handler again.
#define NORVPHP_INI(name, value, changeable, handler, field) \
    STD_PHP_INI_ENTRY("pallix." name, value, changeable, handler, field, zend_norvphp_globals, norvphp_globals)

// clang-format off
PHP_INI_BEGIN()
    NORVPHP_INI("log_file",                   nullptr, PHP_INI_SYSTEM, OnUpdateString, log_file)
    NORVPHP_INI("log_file_cli",               nullptr, PHP_INI_SYSTEM, OnUpdateString, log_file_cli)
    NORVPHP_INI("log_verbosity_level",        "2",     PHP_INI_SYSTEM, OnUpdateLong,   log_verbosity_level)
    NORVPHP_INI("use_php_error_log",          "0",     PHP_INI_SYSTEM, OnUpdateBool,   use_php_error_log)
    NORVPHP_INI("daemon_uri", "tcp://127.0.0.1:10090", PHP_INI_SYSTEM, OnUpdateStringUnempty, daemon_uri)
    NORVPHP_INI("tmp_dir",                    nullptr, PHP_INI_SYSTEM, OnUpdateString, tmp_dir)
    NORVPHP_INI("node_name",                  nullptr, PHP_INI_SYSTEM, OnUpdateString, node_name)
    NORVPHP_INI("cache_dir", "/opt/norv/norvphp/var/cache", PHP_INI_SYSTEM, OnUpdateString, cache_dir)
    NORVPHP_INI("pryx.enable",                "1",     PHP_INI_SYSTEM, OnUpdateBool,   pryx.enable)
    NORVPHP_INI("pryx.cookie_max_age",        "60",    PHP_INI_SYSTEM, OnUpdateLong,   pryx.cookie_max_age)
    NORVPHP_INI("pryx.plugin_dir",            nullptr, PHP_INI_SYSTEM, OnUpdateString, pryx.plugin_dir)
    NORVPHP_INI("pryx.collect_locals",        "1",     PHP_INI_ALL,    OnUpdateBool,   pryx.collect_locals)
    NORVPHP_INI("pryx.collect_errors",        "1",     PHP_INI_ALL,    OnUpdateBool,   pryx.collect_errors)
    NORVPHP_INI("pryx.collect_exceptions",    "1",     PHP_INI_ALL,    OnUpdateBool,   pryx.collect_exceptions)
    NORVPHP_INI("pryx.collect_backtrace.errors_warnings", "1", PHP_INI_ALL, OnUpdateBool, pryx.collect_backtrace_errors_warnings)
    NORVPHP_INI("pryx.collect_backtrace.exceptions",      "1", PHP_INI_ALL, OnUpdateBool, pryx.collect_backtrace_exceptions)
    NORVPHP_INI("pryx.max_backtrace_frames",  "0",     PHP_INI_ALL,    OnUpdateLong,   pryx.max_backtrace_frames)
    NORVPHP_INI("pryx.collect_raw_output",    "1",     PHP_INI_ALL,    OnUpdateBool,   pryx.collect_raw_output)
    NORVPHP_INI("pryx.collect_sql",           "1",     PHP_INI_ALL,    OnUpdateBool,   pryx.collect_sql)
    NORVPHP_INI("pryx.collect_backtrace.sql_queries",     "1", PHP_INI_ALL, OnUpdateBool, pryx.collect_backtrace_sql_queries)
    NORVPHP_INI("pryx.max_bound_value_size",  "1",     PHP_INI_ALL,    OnUpdateLong,   pryx.max_bound_value_size)
    NORVPHP_INI("codetracing.enable",         "1",     PHP_INI_SYSTEM, OnUpdateBool,   codetracing.enable)
    NORVPHP_INI("codetracing.enable_request", "0",     PHP_INI_SYSTEM, OnUpdateBool,   codetracing.enable_request)
    NORVPHP_INI("codetracing.buffer_size",    "10M",   PHP_INI_SYSTEM, OnUpdateLong,   codetracing.buffer_size)
    NORVPHP_INI("codetracing.max_string_length",  "48", PHP_INI_ALL,   OnUpdateLong,   codetracing.max_string_length)
    NORVPHP_INI("codetracing.max_array_depth",    "2",  PHP_INI_ALL,   OnUpdateLong,   codetracing.max_array_depth)
    NORVPHP_INI("codetracing.max_array_elements", "10", PHP_INI_ALL,   OnUpdateLong,   codetracing.max_array_elements)
    NORVPHP_INI("codetracing.max_freq",           "1",  PHP_INI_ALL,   OnUpdateLong,   codetracing.max_freq)
    NORVPHP_INI("codetracing.trace_time",               "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_time)
    NORVPHP_INI("codetracing.trace_memory_usage",       "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_memory_usage)
    NORVPHP_INI("codetracing.trace_source_lines",       "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_source_lines)
    NORVPHP_INI("codetracing.trace_internal_functions", "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_internal_functions)
    NORVPHP_INI("codetracing.trace_user_functions",     "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_user_functions)
    NORVPHP_INI("codetracing.trace_includes",           "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_includes)
    NORVPHP_INI("codetracing.trace_arguments",          "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_arguments)
    NORVPHP_INI("codetracing.trace_return_values",      "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_return_values)
    NORVPHP_INI("codetracing.trace_exceptions",         "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_exceptions)
    NORVPHP_INI("codetracing.trace_arrays",             "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_arrays)
    NORVPHP_INI("codetracing.trace_write",              "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_write)
    NORVPHP_INI("codetracing.trace_headers",            "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_headers)
    NORVPHP_INI("codetracing.trace_errors",             "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_errors)
    NORVPHP_INI("codetracing.trace_events",             "1", PHP_INI_ALL, OnUpdateBool, codetracing.trace_events)
    NORVPHP_INI("monitor.enable",             "1",     PHP_INI_SYSTEM, OnUpdateBool,   monitor.enable)
    NORVPHP_INI("monitor.report_super_globals", "SRC", PHP_INI_ALL,    OnUpdateSuperGlobalsString, monitor.report_super_globals)
    NORVPHP_INI("jobqueue.enable",            "1",     PHP_INI_SYSTEM, OnUpdateBool,   jobqueue.enable)
    NORVPHP_INI("jobqueue.daemon_connection_timeout", "3", PHP_INI_SYSTEM, OnUpdateLong, jobqueue.daemon_connection_timeout)
PHP_INI_END()
// clang-format on

#undef NORVPHP_INI

}  // namespace

// The table's own defaults, written by the table's own handlers into the given block. Strings stay
// absent (the block cannot own their text), and so do the monitoring switch and its super-global
// mask, which only the registration at MINIT assigns.
void ini_defaults(zend_norvphp_globals& block) {
    // Clearing first means that a field skipped below holds its initial value, not what the block
    // held before.
    block = zend_norvphp_globals{};
    // No table entry sets this field, so the loop would leave it untouched.
    block.enabled = true;
    // The table ends with an entry whose name is null, which PHP_INI_END adds.
    for (const zend_ini_entry_def* def = ini_entries; def->name != nullptr; ++def) {
        // String settings are recognised by the address of their handler. A further handler that
        // stores a pointer to the text must be added to this test, or the block would point into a
        // value released at the end of the pass.
        const bool string_field = def->on_modify == OnUpdateString || def->on_modify == OnUpdateStringUnempty;
        const std::string_view name(def->name, def->name_length);
        // For example, pallix.log_file has no default, pallix.daemon_uri has one but a string
        // handler, and pallix.monitor.enable matches the prefix, so all three are skipped.
        // pallix.codetracing.max_freq passes and its field becomes 1.
        if (def->value == nullptr || string_field || name.starts_with("pallix.monitor."))
            continue;
        // A temporary entry stands in for the registered one, as a handler may read the name from
        // it, for instance to word a warning.
        zend_ini_entry entry{};
        // The last argument asks for persistent memory, so neither string depends on the request
        // allocator.
        entry.name = zend_string_init(def->name, def->name_length, 1);
        zend_string* value = zend_string_init(def->value, def->value_length, 1);
        // The block takes the place of the table's own mh_arg2, while mh_arg1 keeps the field's
        // offset: "10M" for pallix.codetracing.buffer_size is thus written to the block as
        // 10485760.
        def->on_modify(&entry, value, def->mh_arg1, &block, def->mh_arg3, ZEND_INI_STAGE_STARTUP);
        // The handlers that get this far store a number or a flag, so nothing in the block refers
        // to the text any more.
        zend_string_release(value);
        zend_string_release(entry.name);
    }
}

// Registering runs each handler with the configured value or the default. It has to come before
// Globals::minit, which reads the temporary directory and the feature switches from these fields.
zend_result register_ini_entries(int module_number) {
    return zend_register_ini_entries(ini_entries, module_number);
}

// The engine finds the entries by module number, so this must be the number they were registered
// with.
void unregister_ini_entries(int module_number) { zend_unregister_ini_entries(module_number); }

}  // namespace NorvPHP
