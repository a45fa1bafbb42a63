<?php
// Statements sent asynchronously and the results that pg_get_result delivers for them.
require __DIR__ . "/db.inc";
$pg = pg_connect(pg_conninfo());
$case = $_GET["case"] ?? "";
if ($case === "several") {
    pg_send_query($pg, "CREATE TEMPORARY TABLE a (n INT); INSERT INTO a VALUES (1), (2); ; SELECT 'x;y' AS t");
    while ($result = pg_get_result($pg))
        show("result", pg_result_status($result));
} elseif ($case === "error") {
    pg_send_query($pg, "SELECT * FROM missing; SELECT 2");
    while ($result = pg_get_result($pg))
        show("result", pg_result_status($result));
} elseif ($case === "unfetched") {
    pg_send_query($pg, "SELECT 1; SELECT 2");
    pg_get_result($pg);
    // The rest are dropped by the next send.
    while (pg_connection_busy($pg))
        usleep(1000);
    while (pg_get_result($pg));
    pg_send_query_params($pg, 'SELECT $1::int', [7]);
    show("params", pg_fetch_row(pg_get_result($pg)));
    pg_get_result($pg);
    pg_send_prepare($pg, "later", 'SELECT $1::text');
    pg_get_result($pg);
    pg_send_execute($pg, "later", ["run"]);
    // The request ends with this result unfetched.
}
echo "done\n";
