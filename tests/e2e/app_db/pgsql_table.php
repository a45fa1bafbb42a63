<?php
// pg_insert, pg_select, pg_update and pg_delete, for which the capture writes the SQL.
require __DIR__ . "/db.inc";
$pg = pg_connect(pg_conninfo());
pg_query($pg, "DROP TABLE IF EXISTS tf; CREATE TABLE tf (id INT PRIMARY KEY, name TEXT, score FLOAT8)");
show("insert", pg_insert($pg, "tf", ["id" => 1, "name" => "o'ne", "score" => 1.5]) !== false);
show("insert 2", pg_insert($pg, "tf", ["id" => 2, "name" => "two", "score" => null]) !== false);
show("select", pg_select($pg, "tf", ["name" => "two"]));
show("select without conditions", @pg_select($pg, "tf", []));
show("update", pg_update($pg, "tf", ["score" => 3], ["id" => 2]));
show("string", pg_delete($pg, "tf", ["id" => 1], PGSQL_DML_STRING));
show("delete", pg_delete($pg, "tf", ["id" => 1]));
show("failed", @pg_insert($pg, "tf", ["id" => 2, "name" => "again"]));
pg_query($pg, "DROP TABLE tf");
echo "done\n";
