--TEST--
Job queue: the classes as PHP code sees them: exception parents, signatures, final classes, constants
--GET--
declarations=1
--FILE--
<?php
use Pallix\JobQueue as J;
foreach ([J\Exception\InvalidArgument::class, J\Exception\Timeout::class] as $class)
    echo $class, " extends ", (new ReflectionClass($class))->getParentClass()->getName(), "\n";
foreach ([[J\Job::class, 'getStatus'], [J\Job::class, 'getCreationTime'], [J\HTTPJob::class, 'getUrl'],
          [J\RecurringSchedule::class, 'getSchedule'], [J\Queue::class, 'scheduleJob']] as [$c, $m]) {
    $rm = new ReflectionMethod($c, $m);
    echo $m, "(", implode(", ", array_map(fn($p) => $p->getType() . ' $' . $p->getName(), $rm->getParameters())),
         "): ", $rm->getReturnType(), "\n";
}
var_dump((new ReflectionClass(J\HTTPJob::class))->isFinal(), J\HTTPJob::HTTP_METHOD_PUT, J\Job::STATUS_UNKNOWN);
?>
--EXPECT--
Pallix\JobQueue\Exception\InvalidArgument extends InvalidArgumentException
Pallix\JobQueue\Exception\Timeout extends RuntimeException
getStatus(): ?int
getCreationTime(): ?DateTimeInterface
getUrl(): ?string
getSchedule(): ?string
scheduleJob(Pallix\JobQueue\JobDefinition $job, ?Pallix\JobQueue\Schedule $schedule, ?Pallix\JobQueue\JobOptions $jobOptions): Pallix\JobQueue\Job
bool(true)
string(3) "PUT"
int(10)
