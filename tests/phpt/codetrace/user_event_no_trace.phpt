--TEST--
Code tracing user events: in a request that is not traced, norv_codetracing_event() returns null
--INI--
pallix.daemon_uri=tcp://127.0.0.1:9
--GET--
step=checkout
--FILE--
<?php
var_dump(norv_codetracing_event($_GET['step']));
?>
--EXPECT--
NULL
