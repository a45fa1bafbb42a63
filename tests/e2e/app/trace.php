<?php
// A page whose every traced event the code-trace tests look for.
function greet(string $name, array $list): string { return "Hello $name " . count($list); }
function fails() { throw new RuntimeException("boom"); }
class Counter { function add(int $x): int { return $x + 1; } }

header("X-Trace-Test: 1");
echo greet(str_repeat("ab", 40), range(1, 20)), "\n";
echo (new Counter)->add(41), "\n";
echo eval('return strrev("abc");'), "\n";
try { fails(); } catch (RuntimeException $e) { echo "caught\n"; }
include __DIR__ . "/trace_include.php";
trigger_error("careful", E_USER_WARNING);
norv_codetracing_event("first"); norv_codetracing_event("first");
echo norv_codetracing_event("second"), "\n";
for ($i = 0; $i < (int)($_GET["loop"] ?? 0); ++$i) { greet("x", []); }
flush();
