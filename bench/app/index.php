<?php
// A small page with some user-function calls, so the cost per request includes the hooks.
function fib(int $n): int { return $n < 2 ? $n : fib($n - 1) + fib($n - 2); }
echo "fib(15) = ", fib(15), "\n";
