<?php
// pallixinfo(?flags=N); with PALLIX_INFO_ARRAY its result as JSON with the worker's pid, after
// ?ms=N milliseconds (so that concurrent requests spread over the workers).
$flags = (int)($_GET['flags'] ?? PALLIX_INFO_PRINT);
usleep(max(0, (int)($_GET['ms'] ?? 0)) * 1000);
$result = pallixinfo($flags);
if ($flags & PALLIX_INFO_ARRAY) {
    header('Content-Type: application/json');
    echo json_encode(['pid' => getmypid(), 'info' => $result]), "\n";
}
