--TEST--
Loading: every SAPI lists the module and the zend_extension; the built-in web server keeps tracing on
--SKIPIF--
<?php if (!is_executable((string) getenv('PHP_FPM_BINARY'))) die('skip php-fpm not found'); ?>
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$load = ['-n', '-d', 'zend_extension=' . getenv('PALLIX_SO')];
$binaries = ['cli' => getenv('TEST_PHP_EXECUTABLE'), 'cgi' => getenv('TEST_PHP_CGI_EXECUTABLE'),
             'fpm' => getenv('PHP_FPM_BINARY')];
foreach ($binaries as $sapi => $binary) {
    // A clean environment: the CGI variables of the test runner would make php-cgi serve a request.
    $env = array_map(fn($k, $v) => "$k=$v", array_keys(pallix_clean_env()), pallix_clean_env());
    exec(implode(' ', array_map('escapeshellarg', ['env', '-i', ...$env, $binary, ...$load, '-m'])) . ' </dev/null 2>&1', $lines);
    $sections = [];
    $section = '';
    foreach ($lines as $line) {
        if (preg_match('/^\[(.*)\]$/', $line, $m)) $section = $m[1];
        elseif ($line === 'Pallix') $sections[] = $section;
    }
    echo "$sapi: ", implode(', ', $sections), "\n";
    $lines = [];
}

// php -S: the SAPI "cli-server" is supported, so tracing stays on.
$docroot = pallix_tmp('docroot');
mkdir($docroot);
file_put_contents("$docroot/index.php", PALLIX_INFO_ROWS);
$socket = stream_socket_server('tcp://127.0.0.1:0');
$port = (int) substr(strrchr(stream_socket_get_name($socket, false), ':'), 1);
fclose($socket);
$server = proc_open([getenv('TEST_PHP_EXECUTABLE'), ...$load, '-S', "127.0.0.1:$port", '-t', $docroot],
                    [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$page = false;
for ($i = 0; $i < 100 && $page === false; $i++) {
    usleep(50000);
    $page = @file_get_contents("http://127.0.0.1:$port/index.php");
}
proc_terminate($server);
proc_close($server);
unlink("$docroot/index.php");
rmdir($docroot);
echo implode(', ', array_slice(explode("\n", trim(strip_tags((string) $page))), 0, 5)), "\n";
?>
--EXPECT--
cli: PHP Modules, Zend Modules
cgi: PHP Modules, Zend Modules
fpm: PHP Modules, Zend Modules
Pallix: Enabled, Pryx: Enabled, Monitoring: Enabled, Code Tracing: Enabled, Job Queue: Enabled
