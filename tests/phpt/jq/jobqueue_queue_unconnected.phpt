--TEST--
Job queue: a Queue made in PHP has no connection; its calls say so
--GET--
queue=1
--FILE--
<?php
use Pallix\JobQueue as J;
$q = new J\Queue();
var_dump($q->getId(), $q->getName(), $q->getStatus());
foreach ([fn() => $q->getJobs(), fn() => $q->refresh(), fn() => $q->suspend(), fn() => $q->cancelJob(-1)] as $call) {
    try { var_export($call()); echo "\n"; }
    catch (Throwable $e) { printf("%s: %s\n", get_class($e), $e->getMessage()); }
}
?>
--EXPECT--
int(-1)
string(0) ""
int(3)
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::getJobs(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::refresh(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::suspend(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::cancelJob(): The Queue has no Job Queue connection
