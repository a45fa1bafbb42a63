--TEST--
Job queue: cycles through the tables of job definitions are collected
--GET--
request=1
--FILE--
<?php
use Pallix\JobQueue as J;
$before = memory_get_usage();
for ($i = 0; $i < 100000; $i++) {
    $http = new J\HTTPJob("https://host/x");
    $http->addHeader("h", $http)->addBodyParam("self", [$http]);
    $cli = new J\CLIJob("true");
    $cli->setEnv("e", $cli);
}
unset($http, $cli);
gc_collect_cycles();
echo gc_status()['collected'] >= 200000 ? "collected\n" : "collected only " . gc_status()['collected'] . "\n";
// What is left is the engine's own bookkeeping, not 200 000 objects and their tables.
$kept = memory_get_usage() - $before;
echo $kept < 4 << 20 ? "freed\n" : "kept $kept bytes\n";
?>
--EXPECT--
collected
freed
