--TEST--
phpinfo: the rows show the switches as start-up left them, followed by the settings
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$off = ['pallix.pryx.enable' => 0, 'pallix.codetracing.enable' => 0, 'pallix.monitor.enable' => 0];
$cases = [
    'cli' => ['cli', []],
    'cli, job queue off' => ['cli', ['pallix.jobqueue.enable' => 0]],
    'cgi' => ['cgi', []],
    'cgi, toolbar off' => ['cgi', ['pallix.pryx.enable' => 0]],
    'cgi, tracing features off' => ['cgi', $off],
];
foreach ($cases as $label => [$sapi, $ini]) {
    $rows = explode("\n", trim(pallix_run(PALLIX_INFO_ROWS, $ini, $sapi)));
    $switches = [];
    foreach ($rows as $row) {
        [$name, $value] = explode(': ', $row, 2);
        $switches[] = match ($name) {
            'Version' => preg_match('/^3\.0\.0 \(#.+\)$/', $value) ? 'version ok' : "Version $value",
            'norv-rpc API', 'PryxPlugin' => "$name $value",
            'Pallix', 'Pryx', 'Monitoring', 'Code Tracing', 'Job Queue' => "$name " . ($value === 'Enabled' ? 'on' : 'off'),
            'Directive' => 'ini',
            default => str_starts_with($name, 'pallix.') ? 'ini' : "?$name",
        };
    }
    echo "$label: ", implode(', ', array_unique($switches)), "\n";
}
?>
--EXPECT--
cli: Pallix off, Pryx off, Monitoring off, Code Tracing off, Job Queue on, version ok, norv-rpc API 20260313, ini, PryxPlugin absent
cli, job queue off: Pallix off, Pryx off, Monitoring off, Code Tracing off, Job Queue off, version ok, norv-rpc API 20260313, ini, PryxPlugin absent
cgi: Pallix on, Pryx on, Monitoring on, Code Tracing on, Job Queue on, version ok, norv-rpc API 20260313, ini, PryxPlugin registered
cgi, toolbar off: Pallix on, Pryx off, Monitoring on, Code Tracing on, Job Queue on, version ok, norv-rpc API 20260313, ini, PryxPlugin absent
cgi, tracing features off: Pallix off, Pryx off, Monitoring off, Code Tracing off, Job Queue on, version ok, norv-rpc API 20260313, ini, PryxPlugin absent
