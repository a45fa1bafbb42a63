--TEST--
Logging: the log file is chosen by SAPI; without a name there is no file sink
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$main = pallix_tmp('main.log');
$cli = pallix_tmp('cli.log');
$cases = [
    'cli, both set'         => ['cli', ['pallix.log_file' => $main, 'pallix.log_file_cli' => $cli]],
    'cli, cli name empty'   => ['cli', ['pallix.log_file' => $main, 'pallix.log_file_cli' => '']],
    'cli, both empty'       => ['cli', []],
    'cgi, both set'         => ['cgi', ['pallix.log_file' => $main, 'pallix.log_file_cli' => $cli]],
];
foreach ($cases as $label => [$sapi, $ini]) {
    @unlink($main);
    @unlink($cli);
    pallix_run('<?php echo "x";', $ini, $sapi);
    $written = [];
    foreach (['log_file' => $main, 'log_file_cli' => $cli] as $name => $file)
        if (preg_grep('/\[banner\] .*Pallix v3\.0\.0 \(#.+\)$/', pallix_log_lines($file))) $written[] = $name;
    echo "$label: ", $written ? implode(', ', $written) : 'no file', "\n";
}
?>
--EXPECT--
cli, both set: log_file_cli
cli, cli name empty: log_file
cli, both empty: no file
cgi, both set: log_file
