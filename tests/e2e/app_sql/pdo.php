<?php
// PDO over SQLite: direct queries, prepared statements bound by name and by position and by
// execute()'s array, bindParam, transactions (nested begin refused, a rollback), and a failing
// query in every error mode.
$db = new PDO("sqlite:" . __DIR__ . "/pdo.db");
$db->exec("DROP TABLE IF EXISTS p");
$db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, flag INTEGER)");
$insert = $db->prepare("INSERT INTO p (name, n, flag) VALUES (:name, :n, :flag)");
$insert->bindValue("name", "x");
$insert->bindValue(":n", 5, PDO::PARAM_INT);
$insert->bindValue(":flag", true, PDO::PARAM_BOOL);
$insert->execute();
$insert->execute([":name" => "y", "n" => 6, "flag" => 0]);

$positional = $db->prepare("INSERT INTO p (name, n) VALUES (?, ?)");
$name = "first";
$positional->bindParam(1, $name);
$positional->bindValue(2, null, PDO::PARAM_NULL);
$name = "changed";
$positional->execute();
$positional->execute(["z", 7]);

$db->beginTransaction();
$db->exec("UPDATE p SET n = n + 1");
try {
    $db->beginTransaction();
} catch (PDOException $e) {
    echo "nested: ", $e->getMessage(), "\n";
}
$db->commit();
$db->beginTransaction();
$db->exec("DELETE FROM p");
$db->rollBack();
try {
    $db->commit();  // no transaction left: PDO refuses, and says so in the exception only
} catch (PDOException $e) {
    echo "commit: ", $e->getMessage(), "\n";
}

foreach ([PDO::ERRMODE_SILENT, PDO::ERRMODE_WARNING, PDO::ERRMODE_EXCEPTION] as $mode) {
    $db->setAttribute(PDO::ATTR_ERRMODE, $mode);
    try {
        $result = @$db->query("SELECT * FROM missing_$mode");
        echo "mode $mode: ", var_export($result, true), "\n";
    } catch (PDOException $e) {
        echo "mode $mode: ", $e->getMessage(), "\n";
    }
}
echo "rows: ", $db->query("SELECT COUNT(*) FROM p")->fetchColumn(), "\n";
