--TEST--
Job queue: user classes cannot implement the Schedule interface
--GET--
schedule=1
--FILE--
<?php
use Pallix\JobQueue as J;
class Mine implements J\Schedule { public function getSchedule(): mixed { return null; } }
echo "not reached\n";
?>
--EXPECTF--
Fatal error: Pallix\JobQueue\Schedule interface can't be implemented by user classes in %s on line %d
