<?php
// Runs the sqlsrv case named by ?case= against the stand-in extension and prints what the script saw,
// as JSON. ?fatal=FUNCTION makes the next call of that function raise a fatal error.
if (isset($_GET["fatal"]))
    sqlsrv_standin_fatal($_GET["fatal"], "scripted fatal error");

sqlsrv_standin_answer("SELECT id, name FROM items WHERE id > ? AND name <> ?", ["rows" => [["id" => 1, "name" => "pen"], ["id" => 2, "name" => null]]]);
sqlsrv_standin_answer("INSERT INTO items (name) VALUES (?)", ["affected" => 1]);
sqlsrv_standin_answer("{call next_id(?)}", ["out" => [0 => 42]]);
sqlsrv_standin_answer("SELECT * FROM missing", ["error" => [
    ["SQLSTATE" => "42S02", "code" => 208, "message" => "Invalid object name 'missing'."],
    ["SQLSTATE" => "42000", "code" => 8180, "message" => "Statement(s) could not be prepared."]]]);

$options = ["Database" => "shop", "UID" => "app", "PWD" => "s3cret"];
$seen = [];
switch ($_GET["case"] ?? "") {
case "statements":
    $c = sqlsrv_connect("db1", $options);
    $seen["type"] = get_resource_type($c);
    $s = sqlsrv_query($c, "SELECT id, name FROM items WHERE id > ? AND name <> ?", [0, "x"]);
    $seen["query"] = [get_resource_type($s), sqlsrv_fetch_array($s, SQLSRV_FETCH_ASSOC), sqlsrv_fetch_array($s, SQLSRV_FETCH_NUMERIC),
                      sqlsrv_fetch_array($s), sqlsrv_rows_affected($s)];
    $name = "ink";
    $p = sqlsrv_prepare($c, "INSERT INTO items (name) VALUES (?)", [&$name]);
    $seen["prepared"] = [get_resource_type($p), sqlsrv_execute($p), sqlsrv_rows_affected($p)];
    $name = "nib";
    $seen["again"] = sqlsrv_execute($p);
    $seen["out_param"] = [sqlsrv_query($c, "{call next_id(?)}", [[&$id, SQLSRV_PARAM_OUT, SQLSRV_PHPTYPE_INT]]) !== false, $id];
    $seen["transaction"] = [sqlsrv_begin_transaction($c), sqlsrv_commit($c), sqlsrv_begin_transaction($c), sqlsrv_rollback($c)];
    $seen["free"] = [sqlsrv_free_stmt($p), get_resource_type($p), sqlsrv_close($c), get_resource_type($c)];
    $seen["constants"] = [SQLSRV_ERR_ERRORS, SQLSRV_PHPTYPE_NULL, SQLSRV_PHPTYPE_INT, SQLSRV_PHPTYPE_FLOAT];
    break;
case "errors":
    $c = sqlsrv_connect("db1", $options);
    $seen["query"] = sqlsrv_query($c, "SELECT * FROM missing");
    $seen["errors"] = sqlsrv_errors(SQLSRV_ERR_ERRORS);
    $seen["errors_again"] = count(sqlsrv_errors());
    $seen["warnings"] = sqlsrv_errors(SQLSRV_ERR_WARNINGS);
    $seen["next_call_forgets"] = [sqlsrv_begin_transaction($c), sqlsrv_errors()];
    $seen["nested_begin"] = [sqlsrv_begin_transaction($c), sqlsrv_errors()[0][0]];
    sqlsrv_standin_fail("sqlsrv_commit", ["SQLSTATE" => "40001", "code" => 1205, "message" => "Transaction was deadlocked."]);
    $seen["commit"] = [sqlsrv_commit($c), sqlsrv_errors()[0]["code"], sqlsrv_commit($c)];
    sqlsrv_standin_fail("sqlsrv_connect", ["SQLSTATE" => "28000", "code" => 18456, "message" => "Login failed for user 'app'."]);
    $seen["connect"] = [sqlsrv_connect("db1", $options), sqlsrv_errors()[0][2]];
    $p = sqlsrv_prepare($c, "SELECT * FROM missing");
    $seen["execute"] = [sqlsrv_execute($p), sqlsrv_errors()[0]["SQLSTATE"]];
    break;
case "fatal":
    // With ?fatal=sqlsrv_errors: the failed query's errors are asked for and the request ends there.
    $c = sqlsrv_connect("db1", $options);
    sqlsrv_query($c, "SELECT * FROM missing");
    $seen["errors"] = sqlsrv_errors(SQLSRV_ERR_ERRORS);
    break;
}
header("Content-Type: application/json");
echo json_encode($seen), "\n";
