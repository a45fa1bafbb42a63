<?php
// Holds the request for ?ms=N milliseconds (default 100), then answers "slept N".
$ms = max(0, (int)($_GET['ms'] ?? 100));
usleep($ms * 1000);
echo "slept $ms\n";
