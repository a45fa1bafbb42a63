--TEST--
Logging: a log file that cannot be opened is reported as a warning; the script runs and the process succeeds
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$command = [getenv('TEST_PHP_EXECUTABLE'), '-n', '-d', 'zend_extension=' . getenv('PALLIX_SO'), '-d', 'html_errors=0',
            '-d', 'pallix.use_php_error_log=1', '-d', 'pallix.log_file=/nonexistent-dir/pallix.log',
            '-r', 'echo "script ran\n";'];
$process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes, null, pallix_clean_env());
$output = stream_get_contents($pipes[1]);
fclose($pipes[1]);
echo trim(preg_replace('/ in \S+ on line \d+/', '', $output)), "\n";
echo "exit status ", proc_close($process), "\n";
?>
--EXPECT--
Warning: Pallix: Failed to open log file /nonexistent-dir/pallix.log: No such file or directory
script ran
exit status 0
