"""pgsql's capture against a real PostgreSQL, through php-fpm with a granted toolbar token: connections and
the default connection, queries with and without parameters, statements prepared by name, asynchronous
sends and their results, and the table functions. Each page is the page without the extension."""

import pytest

import servers
from sql_capture import capture_against, errors, statements
from test_sql import text

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")


@pytest.fixture
def capture(make_server, postgresql):
    with capture_against(make_server, postgresql) as capture:
        yield capture


def test_connections_queries_and_prepared_statements(capture, postgresql):
    response, report = capture.run("pgsql_forms.php")
    assert response.text.endswith("done\n")
    # The same string twice is one connection; a forced new one is another; of the loop's, the last stays,
    # as pgsql keeps it for the calls that name no connection. The password is never shown.
    dsn = f"pgsql:host=127.0.0.1 port={postgresql.port} dbname={postgresql.database} user={postgresql.user}"
    assert [(c["driver_type"], text(c["dsn"])) for c in report["connections"]] == [("SQL_DRIVER_PGSQL", dsn)] * 3
    first, forced, last = (c["connection_id"] for c in report["connections"])
    assert statements(report) == [
        ("CREATE", "CREATE TEMPORARY TABLE t (id INT PRIMARY KEY, name TEXT)", None, None, 0),
        ("INSERT", "INSERT INTO t VALUES (1, 'one'), (2, 'two')", None, None, 2),  # on the default connection
        # Parameters show quoted, whatever their type; null as ''.
        ("SELECT", "SELECT name FROM t WHERE id = '2' OR name = 'o'ne'", None, None, 1),
        ("SELECT", "SELECT ''::text", None, None, 1),
        # Each execution with its own values; the two-argument forms on the default connection.
        ("SELECT", "SELECT name FROM t WHERE id = '1'", None, None, 1),
        ("SELECT", "SELECT name FROM t WHERE id = '2'", None, None, 1),
        ("INSERT", "INSERT INTO t VALUES ('3', 'three')", None, None, 1),
        ("SELECT", "SELECT * FROM t", None, None, 3),
        ("SELECT", "SELECT * FROM missing", "FAILURE", None, None),
        ("SELECT", "SELECT 'other'", None, None, 1),
        ("SELECT", "SELECT 'default is the newest'", None, None, 1),
        ("SELECT", "SELECT 1", None, None, 1),
        ("SELECT", "SELECT 2", None, None, 1),
        ("SELECT", "SELECT 3", None, None, 1),
        ("CREATE", "CREATE TEMPORARY TABLE d (n INT UNIQUE DEFERRABLE INITIALLY DEFERRED)", None, None, 0),
        ("BEGIN", "BEGIN", None, 1, 0),
        ("INSERT", "INSERT INTO d VALUES (1), (1)", None, 1, 2),
        # The failed commit ends the transaction, as the server does.
        ("COMMIT", "COMMIT", "FAILURE", 1, None),
        ("BEGIN", "BEGIN", None, 2, 0),
        ("INSERT", "INSERT INTO d VALUES (2)", None, 2, 1),
        ("ROLLBACK", "ROLLBACK", None, 2, 0),
    ]
    on = [q.get("connection_id") for q in report["queries"]]
    assert on[:9] + on[-7:] == [first] * 16 and on[9:11] == [forced] * 2
    assert on[11:14] == [None, None, last]
    assert errors(report) == {
        "SELECT * FROM missing": 'ERROR:  relation "missing" does not exist\nLINE 1: SELECT * FROM missing\n'
                                 '                      ^',
        "COMMIT": 'ERROR:  duplicate key value violates unique constraint "d_n_key"\n'
                  'DETAIL:  Key (n)=(1) already exists.',
    }
    # A prepare that failed left nothing to execute.
    assert "No Pryx SQL Statement object with the name broken" in capture.server.pallix_log()


@pytest.mark.parametrize("case, expected, transaction_rows", [
    # A text of several statements: one each, in one implicit transaction, each completed by its result.
    ("several", [("CREATE", "CREATE TEMPORARY TABLE a (n INT)", None, 1, 0),
                 ("INSERT", "INSERT INTO a VALUES (1), (2)", None, 1, 2),
                 ("SELECT", "SELECT 'x;y' AS t", None, 1, 1)], 3),
    # An error skips the rest of the text: what follows is unknown.
    ("error", [("SELECT", "SELECT * FROM missing", "FAILURE", 1, None),
               ("SELECT", "SELECT 2", "UNKNOWN", 1, None)], -1),
    # Parameters and prepared statements sent asynchronously; a result never fetched is unknown.
    ("unfetched", [("SELECT", "SELECT 1", None, 1, 1), ("SELECT", "SELECT 2", None, 1, 1),
                   ("SELECT", "SELECT '7'::int", None, None, 1),
                   ("SELECT", "SELECT 'run'::text", "UNKNOWN", None, None)], 2),
])
def test_asynchronous_queries_and_their_results(capture, case, expected, transaction_rows):
    _, report = capture.run(f"pgsql_async.php?case={case}")
    assert statements(report) == expected
    assert all(int(q["flags"]) == 1 for q in report["queries"])
    [transaction] = report["transactions"]
    assert int(transaction["affected_rows"]) == transaction_rows and "parent_transaction_id" not in transaction


def test_table_functions_are_shown_as_the_sql_they_run(capture):
    response, report = capture.run("pgsql_table.php")
    assert 'string: "DELETE FROM \\"tf\\" WHERE \\"id\\"=1;"' in response.text
    assert statements(report) == [
        ("DROP", "DROP TABLE IF EXISTS tf; CREATE TABLE tf (id INT PRIMARY KEY, name TEXT, score FLOAT8)", None,
         None, 0),
        ("INSERT", """INSERT INTO "tf" ("id", "name", "score") VALUES (1, 'o'ne', 1.500000)""", None, None, 1),
        ("INSERT", """INSERT INTO "tf" ("id", "name", "score") VALUES (2, 'two', NULL)""", None, None, 1),
        ("SELECT", """SELECT FROM "tf" WHERE "name" = 'two'""", None, None, 1),
        ("SELECT", """SELECT FROM "tf" WHERE """, "FAILURE", None, None),
        ("UPDATE", """UPDATE "tf" SET "score" = 3 WHERE "id" = 2""", None, None, None),
        # The call that only returned its SQL ran nothing and is not there.
        ("DELETE", """DELETE FROM "tf" WHERE "id" = 1""", None, None, None),
        ("INSERT", """INSERT INTO "tf" ("id", "name") VALUES (2, 'again')""", "FAILURE", None, None),
        ("DROP", "DROP TABLE tf", None, None, 0),
    ]
    assert errors(report)["""INSERT INTO "tf" ("id", "name") VALUES (2, 'again')"""].startswith(
        'ERROR:  duplicate key value violates unique constraint "tf_pkey"')


@pytest.mark.parametrize("db, shown", [
    ("pgsql", ["pgsql lock: released", "pgsql temporary table: released"]),
    ("pdo_pgsql", ["pdo_pgsql lock: released"]),
])
def test_a_dropped_connection_is_closed(capture, db, shown):
    response, _ = capture.run(f"lifetimes.php?db={db}")
    assert response.text == "\n".join(shown) + "\ndone\n"
