--TEST--
Job queue: a QueueDefinition checks its priority and keeps its default options
--GET--
section=queue_definition
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo is_object($r) ? get_class($r) : var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s (%d): %s\n", get_class($e), $e->getCode(), $e->getMessage()); }
}
attempt(fn() => new J\QueueDefinition(4));
$d = new J\QueueDefinition(null, new J\JobOptions(1));
var_dump($d->getPriority());
$d->getDefaultJobOptions()->setPriority(3);
var_dump($d->getDefaultJobOptions()->getPriority());
?>
--EXPECT--
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\QueueDefinition::__construct(): Invalid $priority value
NULL
int(1)
