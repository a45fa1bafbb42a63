--TEST--
Loading: with extension= instead of zend_extension= the module warns once, and stays inactive
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$log = pallix_tmp('pallix.log');
foreach (['cli', 'cgi'] as $sapi) {
    $out = pallix_run(PALLIX_INFO_ROWS, ['pallix.log_file' => $log, 'display_startup_errors' => 1], $sapi,
                      load: 'extension');
    echo "$sapi: ", substr_count($out, 'Pallix must be loaded with zend_extension=, not extension=; it stays inactive'),
         " warning\n";
    foreach (explode("\n", $out) as $line)
        if (preg_match('/^(Pallix|Pryx|Monitoring|Code Tracing|Job Queue): /', $line)) echo "  $line\n";
}
echo file_exists($log) ? "log written\n" : "no log\n";
?>
--EXPECT--
cli: 1 warning
  Pallix: Disabled
  Pryx: Disabled
  Monitoring: Disabled
  Code Tracing: Disabled
  Job Queue: Disabled
cgi: 1 warning
  Pallix: Disabled
  Pryx: Disabled
  Monitoring: Disabled
  Code Tracing: Disabled
  Job Queue: Disabled
no log
