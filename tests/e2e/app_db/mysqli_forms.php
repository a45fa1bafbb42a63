<?php
// mysqli's object and procedural forms of connect, query, multi-query, prepare, bind, execute and fetch.
require __DIR__ . "/db.inc";
[$host, $user, $password, $database, $port] = my_params();

$db = new mysqli($host, $user, $password, $database, $port);
$db->query("CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name VARCHAR(20))");
$db->query("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
show("query", $db->query("SELECT name FROM t WHERE id = 1")->fetch_row());
$db->real_query("UPDATE t SET name = 'uno' WHERE id = 1");
show("real_query", $db->affected_rows);
$db->multi_query("SELECT 1; SELECT 2");
do {
    $db->store_result()?->free();
} while ($db->next_result());
$stmt = $db->prepare("SELECT name FROM t WHERE id = ?");
$id = 2;
$stmt->bind_param("i", $id);
$stmt->execute();
show("prepared", $stmt->get_result()->fetch_row());
$id = 3;
$stmt->execute();
show("again", $stmt->get_result()->fetch_row());
$stmt->execute([1]);
show("list", $stmt->get_result()->fetch_row());
show("execute_query", $db->execute_query("SELECT name FROM t WHERE id = ? OR name = ?", [2, "x'y"])->fetch_all());
$init = $db->stmt_init();
$init->prepare("DELETE FROM t WHERE id = ?");
$gone = 3;
$init->bind_param("s", $gone);
$init->execute();
show("deleted", $init->affected_rows);
$built = new mysqli_stmt($db, "SELECT COUNT(*) FROM t");
$built->execute();
show("constructed", $built->get_result()->fetch_row());
// An unbuffered result: rows come from the server as they are fetched.
$rows = $db->query("SELECT id FROM t ORDER BY id", MYSQLI_USE_RESULT);
show("unbuffered", $rows->fetch_all());
$rows->free();

$link = mysqli_init();
mysqli_real_connect($link, $host, $user, $password, $database, $port);
mysqli_query($link, "CREATE TEMPORARY TABLE p (n INT)");
mysqli_real_query($link, "INSERT INTO p VALUES (4), (5)");
mysqli_multi_query($link, "INSERT INTO p VALUES (6); SELECT 1");
do {
    if ($result = mysqli_store_result($link))
        mysqli_free_result($result);
} while (mysqli_next_result($link));
$stmt = mysqli_prepare($link, "INSERT INTO p VALUES (?)");
$n = 7;
mysqli_stmt_bind_param($stmt, "i", $n);
mysqli_stmt_execute($stmt);
mysqli_stmt_execute($stmt, [8]);
$init = mysqli_stmt_init($link);
mysqli_stmt_prepare($init, "SELECT SUM(n) FROM p WHERE n > ?");
$floor = 1.5;
mysqli_stmt_bind_param($init, "d", $floor);
mysqli_stmt_execute($init);
mysqli_stmt_bind_result($init, $sum);
mysqli_stmt_fetch($init);
show("sum", $sum);
$init->free_result();
$init->reset();
show("mysqli_execute_query", mysqli_execute_query($link, "SELECT n FROM p WHERE n = ?", [4])->fetch_row());
$connected = mysqli_connect($host, $user, $password, $database, $port);
show("mysqli_connect", mysqli_query($connected, "SELECT 'c'")->fetch_row());
echo "done\n";
