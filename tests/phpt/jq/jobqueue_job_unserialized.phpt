--TEST--
Job queue: a Job back from unserialize() is empty and has no connection
--GET--
job=1
--FILE--
<?php
use Pallix\JobQueue as J;
$j = unserialize(serialize(new J\Job()));
var_dump($j->getId(), $j->getQueueName(), $j->getStatus(), $j->getRetryCount(), $j->getOutput(),
         $j->getCreationTime(), $j->getScheduledTime(), $j->getCompletionTime(), $j->getJobDefinition(),
         $j->getJobOptions()->getPriority());
foreach ([fn() => $j->getSchedule(), fn() => $j->refresh()] as $call) {
    try { var_export($call()); echo "\n"; }
    catch (Throwable $e) { printf("%s: %s\n", get_class($e), $e->getMessage()); }
}
?>
--EXPECT--
int(-1)
string(0) ""
NULL
int(0)
NULL
NULL
NULL
NULL
NULL
NULL
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Job::getSchedule(): The Job is not properly initialized
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Job::refresh(): The Job has no Job Queue connection
