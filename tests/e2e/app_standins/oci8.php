<?php
// Runs the oci8 case named by ?case= against the stand-in extension and prints what the script saw,
// as JSON. ?fatal=FUNCTION makes the next call of that function raise a fatal error.
if (isset($_GET["fatal"]))
    oci8_standin_fatal($_GET["fatal"], "scripted fatal error");

oci8_standin_answer("SELECT id, name FROM items", ["rows" => [["ID" => 1, "NAME" => "pen"], ["ID" => 2, "NAME" => null]]]);
oci8_standin_answer("UPDATE items SET name = :name WHERE id = :id", ["affected" => 3]);
oci8_standin_answer("BEGIN next_id(:id); END;", ["out" => ["id" => 42]]);
oci8_standin_answer("DELETE FROM items WHERE id = :id AND gone = :gone", ["affected" => 1]);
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
case "capture":
    // What the SQL capture records: one connection for a connection handed back again, fetched
    // rows counted per execution, bound variables in the display SQL, implicit transactions.
    $c = oci_connect("app", "s3cret", "db/orcl");
    $again = oci_connect("app", "s3cret", "db/orcl");
    $n = oci_new_connect("app", "s3cret");
    $p = oci_pconnect("app", "s3cret", "db/orcl");
    $seen["same_persistent"] = oci_pconnect("app", "s3cret", "db/orcl") === $p;
    $s = oci_parse($c, "SELECT id, name FROM items");
    oci_execute($s);
    while (oci_fetch($s))
        ;
    oci_execute($s);
    oci_fetch_assoc($s);
    $seen["fetch_all"] = oci_fetch_all($s, $all);
    oci_execute($s);
    oci_fetch_array($s);
    oci_fetch_object($s);
    oci_fetch_row($s);
    $u = oci_parse($c, "UPDATE items SET name = :name WHERE id = :id");
    $name = "ink";
    $id = 7;
    oci_bind_by_name($u, ":name", $name);
    oci_bind_by_name($u, "id", $id);  // no ':': bound, but no placeholder of the text
    oci_execute($u, OCI_NO_AUTO_COMMIT);
    $name = "nib";
    oci_execute($u, OCI_NO_AUTO_COMMIT);
    oci_commit($c);
    oci_execute($u, OCI_NO_AUTO_COMMIT);
    oci_rollback($c);
    $d = oci_parse($n, "DELETE FROM items WHERE id = :id AND gone = :gone");
    $key = "12";
    $gone = true;
    oci_bind_by_name($d, ":id", $key, -1, SQLT_INT);
    oci_bind_by_name($d, ":gone", $gone, -1, SQLT_BOL);
    oci_execute($d, OCI_NO_AUTO_COMMIT);
    oci_execute($d);  // auto-commit: ends the implicit transaction, inside it
    $m = oci_parse($c, "SELECT * FROM missing");
    $seen["missing"] = @oci_execute($m);
    oci8_standin_fail("oci_commit", ["code" => 2091, "message" => "ORA-02091: transaction rolled back"]);
    $seen["commit"] = @oci_commit($c);
    oci_free_statement($s);
    oci_close($n);
    $seen["same_connection"] = $again === $c;
    oci_execute(oci_parse($p, "SELECT id, name FROM items"));
    break;
case "without_constants":
    // A driver without SQLT_INT, SQLT_BOL and OCI_NO_AUTO_COMMIT: the numbers they stand for elsewhere.
    $c = oci_connect("app", "s3cret", "db/orcl");
    $d = oci_parse($c, "DELETE FROM items WHERE id = :id AND gone = :gone");
    $key = "12";
    $gone = true;
    oci_bind_by_name($d, ":id", $key, -1, 3);
    oci_bind_by_name($d, ":gone", $gone, -1, 252);
    oci_execute($d, 0);
    break;
case "collision":
    // A PDO object and an oci8 connection under the same number, PDO first: objects are made (and
    // kept) or resource numbers used up until the next of each is the same.
    $next_resource = function () {
        $probe = fopen("php://memory", "r");
        fclose($probe);
        return get_resource_id($probe) + 1;
    };
    $next = $next_resource();
    $held = [];
    do {
        $held[] = new stdClass;
    } while (spl_object_id(end($held)) < $next - 1);
    $pdo = new PDO("sqlite::memory:");
    while ($next < spl_object_id($pdo))
        $next = $next_resource();
    $c = oci_connect("app", "s3cret", "db/orcl");
    $seen["numbers"] = [spl_object_id($pdo), get_resource_id($c)];
    $pdo->exec("CREATE TABLE t (a)");
    oci_execute(oci_parse($c, "UPDATE items SET name = :name WHERE id = :id"));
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
