--TEST--
Job queue: two objects of one class are equal when they hold the same, and are never ordered
--GET--
request=1
--FILE--
<?php
use Pallix\JobQueue as J;
$http = fn() => (new J\HTTPJob("https://host/x"))->setName("n")->addHeader("H", "1");
$cases = [
    'same options' => [new J\JobOptions(1, 30), new J\JobOptions(1, 30)],
    'other options' => [new J\JobOptions(1, 30), new J\JobOptions(1, 31)],
    'same http job' => [$http(), $http()],
    'clone' => [$h = $http(), clone $h],
    'other header' => [$http(), $http()->addHeader("H", "2")],
    'header 1 and "1"' => [$http()->addHeader("X", 1), $http()->addHeader("X", "1")],
    'other class' => [new J\HTTPJob("https://host/x"), new J\CLIJob("true")],
    'same schedule' => [new J\RecurringSchedule("0 3 * * *"), new J\RecurringSchedule("0 3 * * *")],
    'other schedule' => [new J\RecurringSchedule("0 3 * * *"), new J\RecurringSchedule("0 4 * * *")],
    'queue definitions' => [new J\QueueDefinition(1, new J\JobOptions(2)), new J\QueueDefinition(1, new J\JobOptions(3))],
    'empty queues' => [new J\Queue(), new J\Queue()],
    'empty jobs' => [new J\Job(), new J\Job()],
];
foreach ($cases as $name => [$a, $b])
    printf("%-18s == %d  != %d  < %d  > %d\n", $name, $a == $b, $a != $b, $a < $b, $a > $b);
?>
--EXPECT--
same options       == 1  != 0  < 0  > 0
other options      == 0  != 1  < 0  > 0
same http job      == 1  != 0  < 0  > 0
clone              == 1  != 0  < 0  > 0
other header       == 0  != 1  < 0  > 0
header 1 and "1"   == 1  != 0  < 0  > 0
other class        == 0  != 1  < 0  > 0
same schedule      == 1  != 0  < 0  > 0
other schedule     == 0  != 1  < 0  > 0
queue definitions  == 0  != 1  < 0  > 0
empty queues       == 1  != 0  < 0  > 0
empty jobs         == 1  != 0  < 0  > 0
