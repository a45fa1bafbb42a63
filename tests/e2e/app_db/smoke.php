<?php
// Each interface to both servers in its usual forms, printing what the application sees.
require __DIR__ . "/db.inc";

// mysqli, objects; errors throw (the default mode)
$db = my_connect();
$db->query("CREATE TEMPORARY TABLE smoke (id INT PRIMARY KEY, name VARCHAR(20))");
$db->query("INSERT INTO smoke VALUES (1, 'one'), (2, 'two')");
show("mysqli affected", $db->affected_rows);
$stmt = $db->prepare("SELECT name FROM smoke WHERE id = ?");
$id = 2;
$stmt->bind_param("i", $id);
$stmt->execute();
show("mysqli prepared", $stmt->get_result()->fetch_all());
$db->begin_transaction();
$db->query("UPDATE smoke SET name = 'uno' WHERE id = 1");
$db->rollback();
$db->multi_query("SELECT 1; SELECT 2");
do {
    if ($result = $db->store_result())
        show("mysqli multi", $result->fetch_row());
} while ($db->next_result());
try {
    $db->query("SELECT * FROM no_such_table");
} catch (mysqli_sql_exception $e) {
    show("mysqli exception", [$e->getCode(), $e->getMessage()]);
}
show("mysqli rows", $db->query("SELECT * FROM smoke ORDER BY id")->fetch_all(MYSQLI_ASSOC));

// mysqli, functions; errors as return values
mysqli_report(MYSQLI_REPORT_OFF);
$link = mysqli_init();
mysqli_real_connect($link, ...my_params());
mysqli_autocommit($link, false);
$stmt = mysqli_prepare($link, "SELECT ? + ?");
$a = 2;
$b = 3;
mysqli_stmt_bind_param($stmt, "ii", $a, $b);
mysqli_stmt_execute($stmt);
mysqli_stmt_bind_result($stmt, $sum);
mysqli_stmt_fetch($stmt);
show("mysqli_stmt sum", $sum);
mysqli_stmt_close($stmt);
show("mysqli_query false", mysqli_query($link, "SELEC 1"));
show("mysqli_errno", mysqli_errno($link));
mysqli_commit($link);
mysqli_close($link);

// PDO over MariaDB
$pdo = my_pdo();
$pdo->exec("CREATE TEMPORARY TABLE p (n INT)");
$insert = $pdo->prepare("INSERT INTO p VALUES (:n)");
foreach ([4, 5] as $n)
    $insert->execute([":n" => $n]);
show("pdo_mysql sum", $pdo->query("SELECT SUM(n) FROM p")->fetchColumn());
try {
    $pdo->query("SELECT * FROM no_such_table");
} catch (PDOException $e) {
    show("pdo_mysql exception", $e->getCode());
}

// pgsql
$pg = pg_connect(pg_conninfo());
// pg_insert and pg_select look the table up in the catalogue, which does not show temporary tables
pg_query($pg, "DROP TABLE IF EXISTS smoke; CREATE TABLE smoke (id INT PRIMARY KEY, name TEXT)");
show("pg_insert", pg_insert($pg, "smoke", ["id" => 1, "name" => "one"]) !== false);
show("pg_query_params", pg_fetch_all(pg_query_params($pg, "SELECT name FROM smoke WHERE id = $1", [1])));
pg_prepare($pg, "by_id", "SELECT id FROM smoke WHERE name = $1");
show("pg_execute", pg_fetch_row(pg_execute($pg, "by_id", ["one"])));
pg_send_query($pg, "SELECT 1; SELECT 2");
while ($result = pg_get_result($pg))
    show("pg_get_result", pg_fetch_row($result));
show("pg_select", pg_select($pg, "smoke", ["id" => 1]));
show("pg_query false", @pg_query($pg, "SELEC 1"));
show("pg_last_error", pg_last_error($pg) !== "");
pg_query($pg, "DROP TABLE smoke");
pg_close($pg);

// PDO over PostgreSQL
$pdo = pg_pdo();
$stmt = $pdo->prepare("SELECT ?::int * 2");
$stmt->execute([21]);
show("pdo_pgsql", $stmt->fetchColumn());
try {
    $pdo->query("SELECT * FROM no_such_table");
} catch (PDOException $e) {
    show("pdo_pgsql exception", $e->getCode());
}
echo "done\n";
