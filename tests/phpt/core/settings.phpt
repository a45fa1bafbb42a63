--TEST--
Settings: defaults, changeability, an empty daemon endpoint is refused
--INI--
pallix.daemon_uri=
--FILE--
<?php
// name => [default, changeable at run time]
$table = [
    'log_file' => ['', false], 'log_file_cli' => ['', false], 'log_verbosity_level' => ['2', false],
    'use_php_error_log' => ['0', false], 'daemon_uri' => ['tcp://127.0.0.1:10090', false],
    'tmp_dir' => ['', false], 'node_name' => ['', false], 'cache_dir' => ['/opt/norv/norvphp/var/cache', false],
    'pryx.enable' => ['1', false], 'pryx.cookie_max_age' => ['60', false], 'pryx.plugin_dir' => ['', false],
    'pryx.collect_locals' => ['1', true], 'pryx.collect_errors' => ['1', true],
    'pryx.collect_exceptions' => ['1', true], 'pryx.collect_backtrace.errors_warnings' => ['1', true],
    'pryx.collect_backtrace.exceptions' => ['1', true], 'pryx.max_backtrace_frames' => ['0', true],
    'pryx.collect_raw_output' => ['1', true], 'pryx.collect_sql' => ['1', true],
    'pryx.collect_backtrace.sql_queries' => ['1', true], 'pryx.max_bound_value_size' => ['1', true],
    'codetracing.enable' => ['1', false], 'codetracing.enable_request' => ['0', false],
    'codetracing.buffer_size' => ['10M', false], 'codetracing.max_string_length' => ['48', true],
    'codetracing.max_array_depth' => ['2', true], 'codetracing.max_array_elements' => ['10', true],
    'codetracing.max_freq' => ['1', true], 'codetracing.trace_time' => ['1', true],
    'codetracing.trace_memory_usage' => ['1', true], 'codetracing.trace_source_lines' => ['1', true],
    'codetracing.trace_internal_functions' => ['1', true], 'codetracing.trace_user_functions' => ['1', true],
    'codetracing.trace_includes' => ['1', true], 'codetracing.trace_arguments' => ['1', true],
    'codetracing.trace_return_values' => ['1', true], 'codetracing.trace_exceptions' => ['1', true],
    'codetracing.trace_arrays' => ['1', true], 'codetracing.trace_write' => ['1', true],
    'codetracing.trace_headers' => ['1', true], 'codetracing.trace_errors' => ['1', true],
    'codetracing.trace_events' => ['1', true], 'monitor.enable' => ['1', false],
    'monitor.report_super_globals' => ['SRC', true], 'jobqueue.enable' => ['1', false],
    'jobqueue.daemon_connection_timeout' => ['3', false],
];
$registered = ini_get_all('pallix');
echo count($registered), " settings registered\n";
foreach ($table as $name => [$default, $changeable]) {
    $full = "pallix.$name";
    $entry = $registered[$full] ?? null;
    if ($entry === null) { echo "$full: missing\n"; continue; }
    if ((string) $entry['global_value'] !== $default) echo "$full: default ", var_export($entry['global_value'], true), "\n";
    $access = $changeable ? INI_ALL : INI_SYSTEM;
    if ($entry['access'] !== $access) echo "$full: access {$entry['access']}\n";
    $accepted = ini_set($full, '7') !== false;
    if ($accepted !== $changeable) echo "$full: ini_set ", $accepted ? "accepted" : "refused", "\n";
    if (!$changeable && ini_get($full) !== $default) echo "$full: changed to ", ini_get($full), "\n";
}
foreach (array_diff(array_keys($registered), array_map(fn($n) => "pallix.$n", array_keys($table))) as $extra)
    echo "$extra: not in the table\n";
// The super-global letters accept any text, also an empty one.
foreach (['F', '', 'x, y'] as $letters)
    var_dump(ini_set('pallix.monitor.report_super_globals', $letters) !== false
             && ini_get('pallix.monitor.report_super_globals') === $letters);
echo "done\n";
?>
--EXPECT--
46 settings registered
bool(true)
bool(true)
bool(true)
done
