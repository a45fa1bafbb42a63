<?php
// What the engine saw of this request, as JSON: SAPI, worker process, extension, method, URI, query,
// request headers and body.
header('Content-Type: application/json');
$headers = [];
foreach ($_SERVER as $name => $value) {
    if (strncmp($name, 'HTTP_', 5) === 0) {
        $headers[strtolower(strtr(substr($name, 5), '_', '-'))] = $value;
    }
}
echo json_encode([
    'sapi' => php_sapi_name(),
    'pid' => getmypid(),
    'pallix' => extension_loaded('Pallix'),
    'method' => $_SERVER['REQUEST_METHOD'] ?? null,
    'uri' => $_SERVER['REQUEST_URI'] ?? null,
    'query' => $_GET,
    'headers' => $headers,
    'body' => file_get_contents('php://input'),
]), "\n";
