<?php
// Autocommit off and on, begin_transaction, commit and rollback, and a commit that fails.
require __DIR__ . "/db.inc";
mysqli_report(MYSQLI_REPORT_OFF);
$db = my_connect();
$db->query("CREATE TEMPORARY TABLE t (n INT) ENGINE=InnoDB");
$db->autocommit(false);
$db->query("INSERT INTO t VALUES (1)");
$db->query("INSERT INTO t VALUES (2), (3)");
$db->commit();
$db->query("INSERT INTO t VALUES (4)");
$db->rollback();
$db->autocommit(true);
$db->query("SELECT 'outside'");
$db->begin_transaction();
$db->query("UPDATE t SET n = n + 10");
$db->commit();
mysqli_begin_transaction($db);
mysqli_query($db, "DELETE FROM t WHERE n = 11");
mysqli_rollback($db);
mysqli_autocommit($db, false);
mysqli_query($db, "INSERT INTO t VALUES (5)");
mysqli_autocommit($db, true);
show("rows", $db->query("SELECT n FROM t ORDER BY n")->fetch_all());

// A commit on a connection that the server dropped fails.
$doomed = my_connect();
$doomed->autocommit(false);
$doomed->query("SELECT 'doomed'");
$db->query("KILL " . $doomed->thread_id);
usleep(100000);
show("failed commit", $doomed->commit());
echo "done\n";
