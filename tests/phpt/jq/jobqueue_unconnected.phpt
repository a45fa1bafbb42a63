--TEST--
Job queue: objects without a connection, uncloneable and unserializable JobQueue, reflection, the interface rule
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s: %s\n", get_class($e), $e->getMessage()); }
}
$q = new J\Queue();
var_dump($q->getId(), $q->getName(), $q->getStatus());
foreach (['getJobs', 'refresh', 'suspend'] as $m)
    attempt(fn() => $q->$m());
attempt(fn() => $q->cancelJob(-1));
$j = unserialize(serialize(new J\Job()));
var_dump($j->getId(), $j->getQueueName(), $j->getStatus(), $j->getRetryCount(), $j->getOutput(),
         $j->getCreationTime(), $j->getScheduledTime(), $j->getCompletionTime(), $j->getJobDefinition(),
         $j->getJobOptions()->getPriority());
attempt(fn() => $j->getSchedule());
attempt(fn() => $j->refresh());
attempt(fn() => unserialize('O:24:"Pallix\JobQueue\JobQueue":0:{}'));
$jq = new J\JobQueue();
attempt(fn() => clone $jq);
var_dump((new ReflectionClass(J\Exception\InvalidArgument::class))->getParentClass()->getName(),
         (new ReflectionClass(J\Exception\Timeout::class))->getParentClass()->getName());
foreach ([[J\Job::class, 'getStatus'], [J\Job::class, 'getCreationTime'], [J\HTTPJob::class, 'getUrl'],
          [J\RecurringSchedule::class, 'getSchedule'], [J\Queue::class, 'scheduleJob']] as [$c, $m]) {
    $rm = new ReflectionMethod($c, $m);
    echo $m, "(", implode(", ", array_map(fn($p) => $p->getType() . ' $' . $p->getName(), $rm->getParameters())),
         "): ", $rm->getReturnType(), "\n";
}
var_dump((new ReflectionClass(J\HTTPJob::class))->isFinal(), J\HTTPJob::HTTP_METHOD_PUT, J\Job::STATUS_UNKNOWN);
class Mine implements J\Schedule { public function getSchedule(): mixed { return null; } }
echo "not reached\n";
?>
--EXPECTF--
int(-1)
string(0) ""
int(3)
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::getJobs(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::refresh(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::suspend(): The Queue has no Job Queue connection
Pallix\JobQueue\Exception\NotInitialized: Pallix\JobQueue\Queue::cancelJob(): The Queue has no Job Queue connection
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
Exception: Unserialization of 'Pallix\JobQueue\JobQueue' is not allowed
Error: Trying to clone an uncloneable object of class Pallix\JobQueue\JobQueue
string(24) "InvalidArgumentException"
string(16) "RuntimeException"
getStatus(): ?int
getCreationTime(): ?DateTimeInterface
getUrl(): ?string
getSchedule(): ?string
scheduleJob(Pallix\JobQueue\JobDefinition $job, ?Pallix\JobQueue\Schedule $schedule, ?Pallix\JobQueue\JobOptions $jobOptions): Pallix\JobQueue\Job
bool(true)
string(3) "PUT"
int(10)

Fatal error: Pallix\JobQueue\Schedule interface can't be implemented by user classes in %s on line %d
