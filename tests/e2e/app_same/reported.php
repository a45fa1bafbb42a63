<?php
// An event reports the request's super globals before the script names any of them; the file
// included afterwards names them, and the engine makes them then.
$fired = monitor_custom_event("same", "reported");
echo json_encode(["fired" => $fired, "seen" => include __DIR__ . "/names_them.inc"]);
