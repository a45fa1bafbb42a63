--TEST--
Custom events: in a request whose monitoring has no rule for them, both functions and their aliases return false
--INI--
pallix.daemon_uri=tcp://127.0.0.1:9
--GET--
order=17
--FILE--
<?php
var_dump(monitor_custom_event('order', "order {$_GET['order']} refused"),
         monitor_custom_event('order', 'refused', ['id' => (int) $_GET['order']], 3),
         norv_monitor_custom_event('order', 'refused'),
         monitor_custom_event_ex('order', 'refused', 'Orders'),
         norv_monitor_custom_event_ex('order', 'refused', 'Orders', new stdClass));
?>
--EXPECT--
bool(false)
bool(false)
bool(false)
bool(false)
bool(false)
