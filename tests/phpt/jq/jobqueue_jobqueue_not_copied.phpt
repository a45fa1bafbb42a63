--TEST--
Job queue: a JobQueue, which holds a connection, is neither cloned nor unserialized
--GET--
jobqueue=1
--FILE--
<?php
use Pallix\JobQueue as J;
$jq = new J\JobQueue();
foreach ([fn() => clone $jq, fn() => unserialize('O:24:"Pallix\JobQueue\JobQueue":0:{}')] as $call) {
    try { var_export($call()); echo "\n"; }
    catch (Throwable $e) { printf("%s: %s\n", get_class($e), $e->getMessage()); }
}
?>
--EXPECT--
Error: Trying to clone an uncloneable object of class Pallix\JobQueue\JobQueue
Exception: Unserialization of 'Pallix\JobQueue\JobQueue' is not allowed
