<?php
// Generators resumed, thrown into, delegated, and iterated in a shutdown function and a destructor.
function numbers() {
    try {
        yield 1;
        yield 2;
    } catch (Exception $e) {
        echo "caught ", $e->getMessage(), " at ", $e->getLine(), "\n";
        yield 3;
    }
}
function chain($depth) {
    if ($depth === 0) {
        yield from numbers();
        return;
    }
    yield from chain($depth - 1);
}
$g = chain(300);
echo $g->current(), "\n";
echo $g->throw(new Exception("thrown in")), "\n";
foreach (chain(5) as $v) echo $v;
echo "\n";
class Drains { function __destruct() { foreach (numbers() as $v) echo "destructor $v\n"; } }
$kept = new Drains();
register_shutdown_function(function () { foreach (chain(3) as $v) echo "shutdown $v\n"; });
try {
    $none = null;
    $none->method();
} catch (Error $e) {
    echo get_class($e), " at line ", $e->getLine(), "\n";
}
