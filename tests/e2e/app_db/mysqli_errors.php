<?php
// Failing statements in each error mode: exceptions (the default), warnings, and return values only;
// and calls on a closed connection, whose error properties cannot be read.
require __DIR__ . "/db.inc";
$db = my_connect();
try {
    $db->query("SELECT * FROM missing_exception");
} catch (mysqli_sql_exception $e) {
    show("exception", $e->getCode());
}
try {
    $stmt = $db->prepare("SELECT ?");
    $stmt->execute([]);
} catch (Throwable $e) {
    show("execute exception", get_class($e));
}
mysqli_report(MYSQLI_REPORT_ERROR);
show("warning", @$db->query("SELECT * FROM missing_warning"));
mysqli_report(MYSQLI_REPORT_OFF);
show("false", $db->query("SELECT * FROM missing_false"));
show("errno", $db->errno);
$db->close();
try {
    $db->query("SELECT 1");
} catch (Error $e) {
    show("closed", $e->getMessage());
}
echo "done\n";
