--TEST--
PHP error-log sink: a message queue whose worker cannot start fails once with a fatal error that ends nothing; the queue is not built again and the process exits
--SKIPIF--
<?php
// The address sanitizer reserves more address space than any limit below leaves.
if (str_contains(file_get_contents(getenv('PALLIX_SO')), 'libasan')) die('skip sanitizer build');
?>
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$script = <<<'PHP'
<?php
$status = file_get_contents('/proc/self/status');
preg_match('/^VmSize:\s+(\d+)/m', $status, $size);
preg_match('/^Threads:\s+(\d+)/m', $status, $threads);
preg_match('/^SigBlk:\s+(\S+)/m', $status, $blocked);
echo "size $size[1] threads $threads[1] blocked $blocked[1]\n";
PHP;
$ini = ['pallix.use_php_error_log' => 1, 'pallix.daemon_uri' => 'tcp://127.0.0.1:1'];
// Large thread stacks (the default stack size follows the stack limit) and one malloc arena make
// the worker's stack the one allocation that a limit of the address space can refuse alone.
$stack_kib = 65536;
$env = ['MALLOC_ARENA_MAX' => '1'];
$measured = pallix_run($script, $ini, 'cgi', $env, [], 'zend_extension', "ulimit -s $stack_kib");
preg_match('/size (\d+) threads (\d+)/', $measured, $m) or die("measuring failed: $measured");
[, $size, $threads] = $m;
$limit = $size - $stack_kib / 2;

$start = microtime(true);
$output = pallix_run($script, $ini, 'cgi', $env, ['-T', '3'], 'zend_extension',
                     "ulimit -s $stack_kib\nulimit -v $limit");
// A message shown during the request's start-up comes after the response headers, which -q no
// longer holds back then.
$output = preg_replace(['/ in \S+ on line \d+/', '/Elapsed time.*\n?/', '/size \d+ /', '/^(X-Powered-By|Content-type): .*\n/mi'],
                       '', $output);
echo str_replace('threads ' . ($threads - 1) . ' ', 'one thread fewer ', trim($output)), "\n";
var_dump(microtime(true) - $start < 20);
?>
--EXPECT--
Fatal error: Pallix: Failed to start the norv-rpc queue worker thread: Resource temporarily unavailable
one thread fewer blocked 0000000000000000
one thread fewer blocked 0000000000000000
one thread fewer blocked 0000000000000000
bool(true)
