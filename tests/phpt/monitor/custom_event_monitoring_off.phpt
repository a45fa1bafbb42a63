--TEST--
Custom events: with monitoring switched off the functions exist and return false
--INI--
pallix.daemon_uri=tcp://127.0.0.1:9
pallix.monitor.enable=0
--GET--
order=17
--FILE--
<?php
var_dump(monitor_custom_event('order', 'refused'), monitor_custom_event_ex('order', 'refused', 'Orders'));
?>
--EXPECT--
bool(false)
bool(false)
