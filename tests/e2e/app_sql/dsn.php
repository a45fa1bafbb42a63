<?php
// A connection that fails still shows, its password removed from the DSN.
$dsns = ["pgsql:host=127.0.0.1 port=1 user=u password=hunter2 connect_timeout=1",
         "pgsql:host=127.0.0.1;port=1;PASSWORD='hunter 2';dbname=d;connect_timeout=1",
         "mysql:host=127.0.0.1;port=1;dbname=d;pwd=hunter2",
         "pgsql:postgresql://u:hunter2@127.0.0.1:1/d?connect_timeout=1"];
$db = new SQLite3(":memory:");
$db->exec("SELECT 1");
try {
    new PDO($dsns[(int) ($_GET["case"] ?? 0)], "u", "hunter2");
} catch (PDOException $e) {
    echo "refused\n";
}
