--TEST--
Job queue: schedules check the cron text, and keep the scheduled time through clone and unserialize()
--GET--
section=schedules
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo is_object($r) ? get_class($r) : var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s (%d): %s\n", get_class($e), $e->getCode(), $e->getMessage()); }
}
attempt(fn() => new J\RecurringSchedule("61 * * * *"));
var_dump((clone new J\RecurringSchedule("0 3 * * mon"))->getSchedule());
$t = new J\ScheduledTime(new DateTimeImmutable("@1700000000.123456"));
var_dump($t->getSchedule()->format("U.u"));
var_dump((new J\ScheduledTime(new DateTime("@0")))->getSchedule());
var_dump(unserialize(serialize($t))->getSchedule());
?>
--EXPECT--
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\RecurringSchedule::__construct(): minute value 61 out of range 0-59
string(11) "0 3 * * mon"
string(17) "1700000000.123456"
NULL
NULL
