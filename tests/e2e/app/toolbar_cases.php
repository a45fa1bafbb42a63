<?php
// Calls that the toolbar test's case plugin traces; each case's page prints what it saw.
function traced_a() { return "a"; }
function traced_b() { return "b"; }
function deep($n) { return $n > 0 ? deep($n - 1) : trigger_error("deep warning", E_USER_WARNING); }

$case = $_GET["case"] ?? "";
try {
    echo traced_a(), traced_b(), traced_a(), traced_b(), "\n";
} catch (Throwable $e) {
    echo "page caught ", get_class($e), "\n";
}
if ($case === "frames") {
    deep(5);
}
if ($case === "body") {
    echo str_repeat("x", (int)($_GET["size"] ?? 0));
}
echo "end\n";
