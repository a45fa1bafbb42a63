--TEST--
Logging: a log file that cannot be opened is reported once on standard error (and as a warning when PHP's error log is asked for); the script runs and the process succeeds
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
foreach ([0, 1] as $php_error_log) {
    $command = [getenv('TEST_PHP_EXECUTABLE'), '-n', '-d', 'zend_extension=' . getenv('PALLIX_SO'), '-d', 'html_errors=0',
                '-d', 'display_errors=stdout', '-d', "pallix.use_php_error_log=$php_error_log",
                '-d', 'pallix.log_file=/nonexistent-dir/pallix.log', '-r', 'echo "script ran\n";'];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, pallix_clean_env());
    $output = stream_get_contents($pipes[1]);
    $errors = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    echo "pallix.use_php_error_log=$php_error_log\n";
    echo "stdout: ", trim(preg_replace('/ in \S+ on line \d+/', '', $output)), "\n";
    echo "stderr: ", trim($errors), "\n";
    echo "exit status ", proc_close($process), "\n";
}
?>
--EXPECT--
pallix.use_php_error_log=0
stdout: script ran
stderr: Pallix: Failed to open log file /nonexistent-dir/pallix.log: No such file or directory
exit status 0
pallix.use_php_error_log=1
stdout: Warning: Pallix: Failed to open log file /nonexistent-dir/pallix.log: No such file or directory
script ran
stderr: Pallix: Failed to open log file /nonexistent-dir/pallix.log: No such file or directory
exit status 0
