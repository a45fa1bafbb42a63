<?php
// Answers with the status of ?status=N and one header per ?h[]=Name:Value.
http_response_code((int)($_GET['status'] ?? 200));
foreach ((array)($_GET['h'] ?? []) as $line) {
    header($line, false);
}
echo "headers\n";
