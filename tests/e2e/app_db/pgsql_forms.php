<?php
// pgsql's connections (the same string twice, a forced new one, the default connection), queries with
// and without parameters, statements prepared by name and executed, and errors.
require __DIR__ . "/db.inc";
$pg = pg_connect(pg_conninfo());
show("same object", pg_connect(pg_conninfo()) === $pg);
pg_query($pg, "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name TEXT)");
@pg_query("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
show("params", pg_fetch_all(pg_query_params($pg, "SELECT name FROM t WHERE id = $1 OR name = $2", [2, "o'ne"])));
show("params, default connection", pg_fetch_row(@pg_query_params('SELECT $1::text', [null])));
pg_prepare($pg, "by_id", 'SELECT name FROM t WHERE id = $1');
show("execute", pg_fetch_row(pg_execute($pg, "by_id", [1])));
show("execute again", pg_fetch_row(pg_execute($pg, "by_id", [2])));
@pg_prepare("add", 'INSERT INTO t VALUES ($1, $2)');
show("execute, default connection", pg_affected_rows(@pg_execute("add", [3, "three"])));
show("exec", pg_num_rows(pg_exec($pg, "SELECT * FROM t")));
show("failed", @pg_query($pg, "SELECT * FROM missing"));
show("failed prepare", @pg_prepare($pg, "broken", "SELEC 1"));
show("unknown name", @pg_execute($pg, "broken", []));
$other = pg_connect(pg_conninfo(), PGSQL_CONNECT_FORCE_NEW);
show("forced new", $other !== $pg);
pg_query($other, "SELECT 'other'");
@pg_query("SELECT 'default is the newest'");
// Connections opened and dropped in a loop: each new object may get the handle of the last.
for ($i = 1; $i <= 3; $i++) {
    $loop = pg_connect(pg_conninfo(), PGSQL_CONNECT_FORCE_NEW);
    pg_query($loop, "SELECT $i");
    $loop = null;
}
// Transactions, and a commit that fails on a deferred constraint.
pg_query($pg, "CREATE TEMPORARY TABLE d (n INT UNIQUE DEFERRABLE INITIALLY DEFERRED)");
pg_query($pg, "BEGIN");
pg_query($pg, "INSERT INTO d VALUES (1), (1)");
show("failed commit", @pg_query($pg, "COMMIT"));
pg_query($pg, "BEGIN");
pg_query($pg, "INSERT INTO d VALUES (2)");
pg_query($pg, "ROLLBACK");
echo "done\n";
