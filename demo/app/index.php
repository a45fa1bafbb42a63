<?php
// A tiny page: the demonstration sends a few requests here and shows what the daemon received.
function greeting(string $name): string {
    return "Hello, " . htmlspecialchars($name) . " from " . php_sapi_name() . "\n";
}
header('Content-Type: text/plain');
echo greeting($_GET['name'] ?? 'world');
if (isset($_GET['missing'])) {
    http_response_code(404);
    echo "not found\n";
}
