--TEST--
Logging: the command line's detection is written once the log file is open, and only there
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
foreach (['cli', 'cgi'] as $sapi) {
    $log = pallix_tmp("$sapi.log");
    pallix_run('<?php echo "x";', ['pallix.log_file' => $log], $sapi);
    echo "$sapi: ", count(preg_grep('/\[info\] .*: Detected PHP CLI Mode$/', pallix_log_lines($log))), "\n";
}
?>
--EXPECT--
cli: 1
cgi: 0
