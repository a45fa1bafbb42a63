<?php
// Runs the oci8 case named by ?case= against the stand-in extension and prints what the script saw,
// as JSON. ?fatal=FUNCTION makes the next call of that function raise a fatal error.
if (isset($_GET["fatal"]))
    oci8_standin_fatal($_GET["fatal"], "scripted fatal error");

function rows_of($c, $sql) {
    $s = oci_parse($c, $sql);
    oci_execute($s);
    $rows = [];
    while (($row = oci_fetch_assoc($s)) !== false)
        $rows[] = $row;
    return $rows;
}

oci8_standin_answer("SELECT id, name FROM items", ["rows" => [["ID" => 1, "NAME" => "pen"], ["ID" => 2, "NAME" => null]]]);
oci8_standin_answer("UPDATE items SET name = :name WHERE id = :id", ["affected" => 3]);
oci8_standin_answer("BEGIN next_id(:id); END;", ["out" => ["id" => 42]]);
oci8_standin_answer("SELECT * FROM missing", ["error" => ["code" => 942, "message" => "ORA-00942: table or view does not exist", "offset" => 14]]);

$seen = [];
switch ($_GET["case"] ?? "") {
case "connections":
    $a = oci_connect("app", "s3cret", "db/orcl");
    $again = oci_connect("app", "s3cret", "db/orcl");
    $p = oci_pconnect("app", "s3cret", "db/orcl");
    $n = oci_new_connect("app", "s3cret", "db/orcl");
    $seen = [
        "types" => [get_resource_type($a), get_resource_type($p), get_resource_type($n)],
        "connect_reuses" => get_resource_id($again) === get_resource_id($a),
        "pconnect_reuses" => get_resource_id(oci_pconnect("app", "s3cret", "db/orcl")) === get_resource_id($p),
        "new_connect_is_new" => get_resource_id($n) !== get_resource_id($a),
        "close" => oci_close($a),
        "closed" => get_resource_type($a),
        "after_close_new" => get_resource_id(oci_connect("app", "s3cret", "db/orcl")) !== get_resource_id($a),
    ];
    break;
case "statements":
    $c = oci_connect("app", "s3cret", "db/orcl");
    $s = oci_parse($c, "SELECT id, name FROM items");
    $seen["type"] = get_resource_type($s);
    $seen["execute"] = oci_execute($s, OCI_NO_AUTO_COMMIT);
    $seen["rows_before_fetch"] = oci_num_rows($s);
    $seen["fetch"] = [oci_fetch($s), oci_result($s, "NAME"), oci_fetch_array($s), oci_fetch_row($s)];
    $seen["rows_after_fetch"] = oci_num_rows($s);
    oci_execute($s);
    $seen["fetch_all"] = [oci_fetch_all($s, $all), $all, oci_num_rows($s)];
    oci_execute($s);
    $seen["fetch_object"] = oci_fetch_object($s);
    $u = oci_parse($c, "UPDATE items SET name = :name WHERE id = :id");
    $name = "ink";
    $id = 1;
    $seen["bind"] = [oci_bind_by_name($u, ":name", $name), oci_bind_by_name($u, "id", $id, -1, SQLT_INT)];
    $seen["update"] = [oci_execute($u), oci_num_rows($u)];
    $o = oci_parse($c, "BEGIN next_id(:id); END;");
    oci_bind_by_name($o, ":id", $out, 10, SQLT_INT);
    $seen["out_bind"] = [oci_execute($o), $out];
    $seen["transaction"] = [oci_commit($c), oci_rollback($c)];
    $seen["free"] = [oci_free_statement($s), get_resource_type($s)];
    $seen["constants"] = [OCI_NO_AUTO_COMMIT, OCI_COMMIT_ON_SUCCESS, SQLT_INT, SQLT_BOL];
    break;
case "errors":
    $c = oci_connect("app", "s3cret", "db/orcl");
    $s = oci_parse($c, "SELECT * FROM missing");
    $seen["execute"] = @oci_execute($s);
    $seen["statement_error"] = oci_error($s);
    $seen["connection_error"] = oci_error($c);
    oci8_standin_fail("oci_commit", ["code" => 2091, "message" => "ORA-02091: transaction rolled back"]);
    $seen["commit"] = [@oci_commit($c), oci_error($c)["message"], oci_commit($c)];
    oci8_standin_fail("oci_connect", ["code" => 1017, "message" => "ORA-01017: invalid username/password; logon denied"]);
    $seen["connect"] = [@oci_connect("app", "wrong", "db/orcl"), oci_error()["code"]];
    $seen["fetch_unexecuted"] = @oci_fetch(oci_parse($c, "SELECT id, name FROM items"));
    break;
case "fatal":
    // With ?fatal=oci_error: the failed execution's error is asked for and the request ends there.
    $c = oci_connect("app", "s3cret", "db/orcl");
    $s = oci_parse($c, "SELECT * FROM missing");
    @oci_execute($s);
    $seen["error"] = oci_error($s);
    break;
}
header("Content-Type: application/json");
echo json_encode($seen), "\n";
