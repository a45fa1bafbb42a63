"""mysqli's capture against a real MariaDB, through php-fpm with a granted toolbar token: every form of
connecting, querying, preparing, binding and executing, autocommit and transactions, errors in every mode,
connections that come and go. Each page is the page without the extension (Capture.run)."""

import pytest

import servers
from sql_capture import capture_against, errors, statements
from test_sql import text

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")


@pytest.fixture
def capture(make_server, mariadb):
    with capture_against(make_server, mariadb) as capture:
        yield capture


def dsn(mariadb):
    return f"mysqli:user={mariadb.user};host=127.0.0.1;port={mariadb.port};dbname={mariadb.database}"


def top_frame(query):
    return text(query["backtrace"]["frames"][0]["function"]["name"])


def test_object_and_procedural_forms(capture, mariadb):
    response, report = capture.run("mysqli_forms.php")
    assert response.text.endswith("done\n")
    # The constructor, mysqli_init with mysqli_real_connect, and mysqli_connect; never the password.
    assert [(c["driver_type"], text(c["dsn"])) for c in report["connections"]] == \
        [("SQL_DRIVER_MYSQLI", dsn(mariadb))] * 3
    assert statements(report) == [
        ("CREATE", "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name VARCHAR(20))", None, None, 0),
        ("INSERT", "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')", None, None, 3),
        ("SELECT", "SELECT name FROM t WHERE id = 1", None, None, 1),
        ("UPDATE", "UPDATE t SET name = 'uno' WHERE id = 1", None, None, 1),
        # multi_query: the whole text, one statement of its own kind.
        ("OTHER", "SELECT 1; SELECT 2", None, None, None),
        # A bound variable shows its value at each execution, by its type letter; a parameter list
        # replaces the bound variables, as strings.
        ("SELECT", "SELECT name FROM t WHERE id = 2", None, None, None),
        ("SELECT", "SELECT name FROM t WHERE id = 3", None, None, None),
        ("SELECT", "SELECT name FROM t WHERE id = '1'", None, None, None),
        ("SELECT", "SELECT name FROM t WHERE id = '2' OR name = 'x'y'", None, None, 1),
        # stmt_init, then prepare; a constructed mysqli_stmt.
        ("DELETE", "DELETE FROM t WHERE id = '3'", None, None, 1),
        ("SELECT", "SELECT COUNT(*) FROM t", None, None, None),
        # An unbuffered result: its rows are not known when the query returns.
        ("SELECT", "SELECT id FROM t ORDER BY id", None, None, None),
        ("CREATE", "CREATE TEMPORARY TABLE p (n INT)", None, None, 0),
        ("INSERT", "INSERT INTO p VALUES (4), (5)", None, None, 2),
        ("OTHER", "INSERT INTO p VALUES (6); SELECT 1", None, None, 1),
        ("INSERT", "INSERT INTO p VALUES (7)", None, None, 1),
        ("INSERT", "INSERT INTO p VALUES ('8')", None, None, 1),
        ("SELECT", "SELECT SUM(n) FROM p WHERE n > 1.5", None, None, None),
        ("SELECT", "SELECT n FROM p WHERE n = '4'", None, None, 1),
        ("SELECT", "SELECT 'c'", None, None, 1),
    ]
    first, second, third = (c["connection_id"] for c in report["connections"])
    assert [q["connection_id"] for q in report["queries"]] == [first] * 12 + [second] * 7 + [third]
    queries = report["queries"]
    assert [top_frame(queries[i]) for i in (0, 3, 5, 12, 13, 16, 19)] == [
        "mysqli::query", "mysqli::real_query", "mysqli_stmt::execute", "mysqli_query", "mysqli_real_query",
        "mysqli_stmt_execute", "mysqli_query"]


def test_autocommit_transactions_and_a_failed_commit(capture):
    response, report = capture.run("mysqli_transactions.php")
    assert "failed commit: false" in response.text
    found = statements(report)
    kill = found[-2]
    assert kill[1].startswith("KILL ")
    assert found[:-2] == [
        ("CREATE", "CREATE TEMPORARY TABLE t (n INT) ENGINE=InnoDB", None, None, 0),
        # autocommit off: an implicit transaction from the switch to the COMMIT, then a new one.
        ("BEGIN", "SET autocommit = OFF", None, 1, None),
        ("INSERT", "INSERT INTO t VALUES (1)", None, 1, 1),
        ("INSERT", "INSERT INTO t VALUES (2), (3)", None, 1, 2),
        ("COMMIT", "", None, 1, 0),
        ("INSERT", "INSERT INTO t VALUES (4)", None, 2, 1),
        ("ROLLBACK", "", None, 2, None),  # the method reads no count
        ("COMMIT", "SET autocommit = ON", None, None, None),
        ("SELECT", "SELECT 'outside'", None, None, 1),
        ("BEGIN", "", None, 3, None),
        ("UPDATE", "UPDATE t SET n = n + 10", None, 3, 3),
        ("COMMIT", "", None, 3, 0),
        ("BEGIN", "", None, 4, None),
        ("DELETE", "DELETE FROM t WHERE n = 11", None, 4, 1),
        ("ROLLBACK", "", None, 4, 0),  # the function does
        # Switching autocommit on ends the implicit transaction.
        ("BEGIN", "SET autocommit = OFF", None, 5, None),
        ("INSERT", "INSERT INTO t VALUES (5)", None, 5, 1),
        ("COMMIT", "SET autocommit = ON", None, 5, None),
        ("SELECT", "SELECT n FROM t ORDER BY n", None, None, 4),
        ("BEGIN", "SET autocommit = OFF", None, 6, None),
        ("SELECT", "SELECT 'doomed'", None, 6, 1),
    ]
    assert kill[2:] == (None, None, 0)
    assert found[-1] == ("COMMIT", "", "FAILURE", 6, None)
    assert errors(report) == {"": "MySQL server has gone away"}
    assert [(t["transaction_id"], int(t["affected_rows"]), "parent_transaction_id" in t)
            for t in report["transactions"]] == [(1, 3, False), (2, 1, False), (3, 3, False), (4, 1, False),
                                                 (5, 1, False), (6, 1, False)]


def test_errors_in_every_mode(capture):
    response, report = capture.run("mysqli_errors.php")
    # What the script caught is what it catches without the extension: reading the closed object's error
    # for the record threw nothing into it.
    assert 'closed: "mysqli object is already closed"' in response.text
    assert [(s[0], s[2]) for s in statements(report)] == [("SELECT", "FAILURE")] * 5
    missing = "Table 'pallix_test.{}' doesn't exist"
    assert errors(report) == {
        "SELECT * FROM missing_exception": missing.format("missing_exception"),
        # Refused before it reached the server: the exception says why.
        "SELECT ?": "mysqli_stmt::execute(): Argument #1 ($params) must consist of exactly 1 elements, 0 present",
        "SELECT * FROM missing_warning": missing.format("missing_warning"),
        "SELECT * FROM missing_false": missing.format("missing_false"),
        "SELECT 1": "mysqli object is already closed",
    }
    assert capture.server.php_log() == ""


def test_connections_opened_in_a_loop_and_pdo_alongside(capture, mariadb):
    _, report = capture.run("mysqli_loop.php")
    # Each reused handle is a connection of its own: none of the loop's statements is lost.
    assert [s[1] for s in statements(report)] == [f"SELECT {i}" for i in range(1, 6)] + [
        "SELECT 'mysqli'", "SELECT 'pdo'", "SELECT 'mysqli again'"]
    # The dropped connections are not reported; the two that live at the end are.
    mysqli, pdo = report["connections"]
    assert (mysqli["driver_type"], text(mysqli["dsn"])) == ("SQL_DRIVER_MYSQLI", dsn(mariadb))
    assert "driver_type" not in pdo and text(pdo["dsn"]).startswith("mysql:host=127.0.0.1;")
    assert [q.get("connection_id") for q in report["queries"][-3:]] == \
        [mysqli["connection_id"], pdo["connection_id"], mysqli["connection_id"]]
    assert "No Pryx" not in capture.server.pallix_log()


def test_a_dropped_connection_is_closed(capture):
    response, report = capture.run("lifetimes.php?db=mysqli")
    assert "mysqli lock: released" in response.text
    assert [s[1] for s in statements(report)] == [
        "SELECT GET_LOCK('pallix_lock', 0)", "SELECT 1", "SELECT IS_FREE_LOCK('pallix_lock')"]
