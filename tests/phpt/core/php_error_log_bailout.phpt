--TEST--
PHP error-log sink: a request that the engine ends from inside the sink leaves forwarding working for the next request
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
// The requests alternate: one turns the forwarded warning into a fatal error in its error
// handler, so that the engine unwinds out of the sink; the next only logs. A custom event that
// no rule takes is logged once per configuration, so each request publishes a new configuration
// (a cache file with the next ID) for the next request to load.
$marker = pallix_tmp('marker');
$cache = dirname($marker) . '/.pallix_config_cache';
$script = <<<PHP
<?php
\$id = (int)@file_get_contents('$marker.id') + 1;
file_put_contents('$marker.id', \$id);
file_put_contents('$cache', "PALLIX" . pack('v', 1) . pack('V', \$id) . pack('P', 0));
if (!file_exists('$marker')) {
    touch('$marker');
    set_error_handler(function () { trigger_error('fatal in handler', E_USER_ERROR); });
    echo "ending request\n";
    monitor_custom_event('type', 'text');
    echo "not reached\n";
} else {
    unlink('$marker');
    echo "next request\n";
    var_dump(monitor_custom_event('type', 'text'));
}
PHP;
$start = microtime(true);
$output = pallix_run($script, ['pallix.use_php_error_log' => 1], 'cgi', [], ['-T', '4']);
echo trim(preg_replace(['/ in \S+ on line \d+/', '/Elapsed time.*\n?/'], '', $output)), "\n";
var_dump(microtime(true) - $start < 20);
?>
--EXPECTF--
ending request

Fatal error: fatal in handler
next request

Warning: Pallix: No Monitoring Custom Event with the name "Custom Event"
bool(false)
ending request

Fatal error: fatal in handler
next request

Warning: Pallix: No Monitoring Custom Event with the name "Custom Event"
bool(false)


Warning: Pallix: Dropping %d messages of %d PHP requests that did not reach the Pallix daemon before exit
bool(true)
