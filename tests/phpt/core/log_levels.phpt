--TEST--
Logging: the file sink's level, read with the quantity syntax and clamped to the nearest level
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$log = pallix_tmp('levels.log');
// One line of each level that start-up writes under the command line.
$probes = ['banner' => 'Pallix for PHP', 'info' => 'Checking SAPI cli', 'debug' => 'MINIT'];
foreach (['2', '3', '0x3', '1K', '256', '0', '-1', '-300', '1'] as $level) {
    @unlink($log);
    pallix_run('<?php', ['pallix.log_file' => $log, 'pallix.log_verbosity_level' => $level]);
    $lines = pallix_log_lines($log);
    $seen = [];
    foreach ($probes as $name => $text)
        if (preg_grep('/^\[' . $name . '\] .*: ' . preg_quote($text) . '/', $lines)) $seen[] = $name;
    printf("%-5s %s\n", $level, implode(' ', $seen));
}
?>
--EXPECT--
2     banner info
3     banner info debug
0x3   banner info debug
1K    banner info debug
256   banner info debug
0     banner
-1    banner
-300  banner
1     banner
