<?php
// One query on the server the query names: the first request that the capture reports.
require __DIR__ . "/db.inc";
if (($_GET["db"] ?? "") === "postgresql")
    pg_query(pg_connect(pg_conninfo()), "SELECT 1");
else
    my_connect()->query("SELECT 1");
echo "pong\n";
