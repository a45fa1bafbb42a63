<?php
// A connection that the script drops is closed: another connection sees its lock released and its
// temporary table gone, as without the capture.
require __DIR__ . "/db.inc";

function settles(callable $check): string
{
    for ($i = 0; $i < 50; $i++) {
        if ($check())
            return "released";
        usleep(20000);
    }
    return "held";
}

$kind = $_GET["db"] ?? "";
if ($kind === "mysqli") {
    $db = my_connect();
    $db->query("SELECT GET_LOCK('pallix_lock', 0)");
    $stmt = $db->prepare("SELECT 1");
    $stmt->execute();
    $db = $stmt = null;
    $other = my_connect();
    echo "mysqli lock: ", settles(fn() => $other->query("SELECT IS_FREE_LOCK('pallix_lock')")->fetch_row()[0] == 1), "\n";
} elseif ($kind === "pgsql") {
    $pg = pg_connect(pg_conninfo(), PGSQL_CONNECT_FORCE_NEW);
    pg_query($pg, "SELECT pg_advisory_lock(4242)");
    pg_query($pg, "CREATE TEMPORARY TABLE pallix_temp (n INT)");
    $pg = null;
    $other = pg_connect(pg_conninfo(), PGSQL_CONNECT_FORCE_NEW);
    echo "pgsql lock: ", settles(fn() => pg_fetch_row(pg_query($other, "SELECT pg_try_advisory_lock(4242)"))[0] === "t"), "\n";
    echo "pgsql temporary table: ", settles(fn() => pg_fetch_row(pg_query($other,
        "SELECT COUNT(*) FROM pg_class WHERE relname = 'pallix_temp'"))[0] === "0"), "\n";
} elseif ($kind === "pdo_pgsql") {
    $pdo = pg_pdo();
    $pdo->query("SELECT pg_advisory_lock(4343)");
    $pdo = null;
    $other = pg_pdo();
    echo "pdo_pgsql lock: ", settles(fn() => $other->query("SELECT pg_try_advisory_lock(4343)")->fetchColumn() === true), "\n";
}
echo "done\n";
