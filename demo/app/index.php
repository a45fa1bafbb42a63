<?php
// A tiny page: the demonstration sends a few requests here and shows what the daemon received.
header('Content-Type: text/plain');
$name = $_GET['name'] ?? 'world';
echo "Hello, ", htmlspecialchars($name), " from ", php_sapi_name(), "\n";
if (isset($_GET['missing'])) {
    http_response_code(404);
    echo "not found\n";
}
