<?php
// Connections opened and dropped in a loop: the engine gives each new object the handle of the last.
require __DIR__ . "/db.inc";
for ($i = 1; $i <= 3; $i++) {
    $db = my_connect();
    $db->query("SELECT $i");
    $db = null;
}
for ($i = 4; $i <= 5; $i++) {
    $db = my_connect();
    $stmt = $db->prepare("SELECT ?");
    $stmt->bind_param("i", $i);
    $stmt->execute();
    $stmt = null;
    $db->close();
}
// mysqli and PDO-MySQL side by side.
$db = my_connect();
$pdo = my_pdo();
$db->query("SELECT 'mysqli'");
$pdo->query("SELECT 'pdo'");
$db->query("SELECT 'mysqli again'");
echo "done\n";
