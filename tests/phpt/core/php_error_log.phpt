--TEST--
PHP error-log sink: warnings reach PHP as "Pallix: ..." at the logging call; banner and debug lines do not
--INI--
pallix.use_php_error_log=1
pallix.log_file={PWD}/php_error_log.log
pallix.log_verbosity_level=5
html_errors=0
--FILE--
<?php
var_dump(monitor_custom_event('type', 'text'));
$first = error_get_last();
var_dump(norv_codetracing_event('event'));
$second = error_get_last();
foreach ([$first, $second] as $error)
    printf("%d %s:%s\n", $error['type'], basename($error['file']), $error['line'] > 0 ? 'line' : 'no line');
// Both functions warn from the one look-up of the current request.
var_dump($first['line'] === $second['line']);
// The file sink saw what PHP did not.
$log = file_get_contents(__DIR__ . '/php_error_log.log');
var_dump(str_contains($log, '[banner]'), str_contains($log, '[debug]'), str_contains($log, 'MINIT'));
?>
--CLEAN--
<?php @unlink(__DIR__ . '/php_error_log.log'); ?>
--EXPECTF--
Warning: Pallix: No NorvPHP request instance in %snorvphp_request.cpp on line %d
bool(false)

Warning: Pallix: No NorvPHP request instance in %snorvphp_request.cpp on line %d
NULL
2 norvphp_request.cpp:line
2 norvphp_request.cpp:line
bool(true)
bool(true)
bool(true)
bool(true)
