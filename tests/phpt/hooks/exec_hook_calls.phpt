--TEST--
Execution hook with no callback registered: every call shape runs unobserved and the hook logs nothing
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
// What the hook logs about its frame stack: forced ends, calls missing from the stack, bailouts.
function hook_lines(string $log): array {
    $pattern = '/(Forced end|not in the call stack|zend_bailout|without NorvPHP|No NorvPHP)/';
    return array_values(array_map(fn($l) => preg_replace('/ \S+:\d+: /', ' ', $l),
                                  preg_grep($pattern, pallix_log_lines($log))));
}
$cases = [
    'recursion past two buckets' => '<?php function r($n) { return $n ? r($n - 1) + strlen("ab") : 0; }
        echo r(100), " ", r(70), "\n";',
    'generators' => '<?php function g() { yield strlen("a"); yield from h(); } function h() { yield 2; }
        foreach (g() as $v) echo $v; echo "\n";',
    'fibers, one left suspended' => '<?php
        $f = new Fiber(function () { strlen(Fiber::suspend(1)); return 2; });
        $f->start(); $f->resume("x");
        $left = new Fiber(function () { Fiber::suspend(); }); $left->start();
        echo "fibers\n";',
    'trampolines and fake closures' => '<?php
        class M { function __call($n, $a) { return $n; } static function __callStatic($n, $a) { return $n; } }
        $f = Closure::fromCallable("strtoupper");
        echo (new M)->one(), M::two(), $f("x"), "\n";',
    'exception through internal frames' => '<?php
        function thrower($x) { throw new RuntimeException("x"); }
        try { array_map("thrower", [1]); } catch (RuntimeException $e) { echo "caught\n"; }',
    'exit inside a callback' => '<?php function leave() { exit("bye\n"); } array_map(fn($x) => leave(), [1]);',
    'max_execution_time in user code' => '<?php set_time_limit(1); function spin() { for (;;) {} } spin();',
    'fatal error inside an internal call' => '<?php function f() { trigger_error("boom", E_USER_ERROR); }
        function g() { return f(); } g();',
];
foreach ($cases as $name => $script) {
    $log = pallix_tmp('log-' . md5($name));
    // Tracing stays on through the toolbar, which registers nothing without a token.
    $output = pallix_run($script, ['pallix.log_file' => $log, 'pallix.log_verbosity_level' => 3,
                                   'pallix.monitor.enable' => 0, 'pallix.codetracing.enable' => 0], 'cgi');
    echo "== $name\n", trim(preg_replace('/ in \S+ on line \d+/', '', $output)), "\n";
    foreach (hook_lines($log) as $line) echo $line, "\n";
}
?>
--EXPECT--
== recursion past two buckets
200 140
== generators
12
== fibers, one left suspended
fibers
== trampolines and fake closures
onetwoX
== exception through internal frames
caught
== exit inside a callback
bye
== max_execution_time in user code
Fatal error: Maximum execution time of 1 second exceeded
== fatal error inside an internal call
Fatal error: boom
