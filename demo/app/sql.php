<?php
// The SQL capture: a few SQLite queries through SQLite3 and PDO, with a prepared statement and
// its bound values, a transaction and a failing query.
$file = sys_get_temp_dir() . "/pallix-demo-" . getmypid() . ".db";
$db = new SQLite3($file);
$db->exec("CREATE TABLE IF NOT EXISTS orders (id INTEGER PRIMARY KEY, customer TEXT, total REAL)");
$insert = $db->prepare("INSERT INTO orders (customer, total) VALUES (:customer, :total)");
$insert->bindValue(":customer", "O'Hara");
$insert->bindValue(":total", 12.5, SQLITE3_FLOAT);
$insert->execute();

$pdo = new PDO("sqlite:$file");
$pdo->beginTransaction();
$update = $pdo->prepare("UPDATE orders SET total = total * ? WHERE customer = ?");
$update->execute([2, "O'Hara"]);
$pdo->commit();
$count = $pdo->query("SELECT COUNT(*) FROM orders")->fetchColumn();
try {
    $pdo->query("SELECT * FROM no_such_table");
} catch (PDOException $e) {
    echo "caught: ", $e->getMessage(), "\n";
}
$db->close();
$pdo = null;
unlink($file);
echo "orders: $count\n";
