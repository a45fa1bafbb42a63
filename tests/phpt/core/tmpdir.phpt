--TEST--
Process globals: the temporary directory from pallix.tmp_dir, else TMPDIR, else /tmp/, always with a trailing slash
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$log = pallix_tmp('tmpdir.log');
$cases = [
    'setting, no slash'    => [['pallix.tmp_dir' => '/var/tmp'], ['TMPDIR' => '/x/']],
    'setting, slash'       => [['pallix.tmp_dir' => '/var/tmp/'], []],
    'TMPDIR with slash'    => [[], ['TMPDIR' => '/x/']],
    'TMPDIR without slash' => [[], ['TMPDIR' => '/x']],
    'empty TMPDIR'         => [[], ['TMPDIR' => '']],
    'neither'              => [[], []],
];
foreach ($cases as $label => [$ini, $env]) {
    @unlink($log);
    pallix_run('<?php', $ini + ['pallix.log_file' => $log, 'pallix.log_verbosity_level' => 3], 'cli', $env);
    $line = preg_grep('/Using TMPDIR /', pallix_log_lines($log));
    echo "$label: ", $line ? substr(strrchr(reset($line), ' '), 1) : '(none)', "\n";
}
?>
--EXPECT--
setting, no slash: /var/tmp/
setting, slash: /var/tmp/
TMPDIR with slash: /x/
TMPDIR without slash: /x/
empty TMPDIR: /tmp/
neither: /tmp/
