<?php
// SQLite3 in each of its forms: direct statements, a prepared statement bound by name and by
// position with values of every type, a reference bound with bindParam, results fetched and
// reset (fetchArray() fetches nothing when its value is unused), querySingle, a transaction and a failing statement.
$db = new SQLite3(__DIR__ . "/sqlite3.db");
$db->exec("DROP TABLE IF EXISTS t");
$db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)");
$db->exec("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
$db->exec("UPDATE t SET score = 1.5");
$db->exec("REPLACE INTO t (id, name) VALUES (1, 'a2')");

$insert = $db->prepare("INSERT INTO t (name, score, data) VALUES (:name, ?, :data)");
$insert->bindValue("name", "O'Brien");
$insert->bindValue(2, 2.5, SQLITE3_FLOAT);
$insert->bindValue(":data", "\x00\x01", SQLITE3_BLOB);
$insert->execute();
$insert->reset();
$insert->bindValue(":name", 42, SQLITE3_INTEGER);
$insert->execute();

$select = $db->prepare("SELECT name FROM t WHERE id > ?");
$min = 1;
$select->bindParam(1, $min, SQLITE3_INTEGER);
$result = $select->execute();
while ($result->fetchArray()) {
}
$min = 4;
$result = $select->execute();
$row = $result->fetchArray();
$result->reset();
$row = $result->fetchArray();
$row = $result->fetchArray();  // false: no more rows

$one = $db->querySingle("SELECT name FROM t WHERE id = 1");
$none = $db->querySingle("SELECT name FROM t WHERE id = 99");

$db->exec("BEGIN");
$db->exec("DELETE FROM t WHERE id = 5");
$db->exec("COMMIT");

$failed = @$db->exec("SELECT * FROM missing_table");
echo "exec of a missing table: ", var_export($failed, true), "\n";
echo "rows: ", $db->querySingle("SELECT COUNT(*) FROM t"), "\n";
