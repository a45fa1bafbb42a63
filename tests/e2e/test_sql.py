"""The SQL capture on real requests: SQLite through SQLite3 and PDO, served by php-fpm behind nginx with a granted
toolbar token. Each page reports one PRYX_SQL_QUERIES with every statement as it ran, and is the page the
application makes without the extension."""

import base64
from pathlib import Path

import pytest

import servers
from devd import Devd
from test_config import assert_no_crash, wait_until
from test_toolbar import KEY, MARKS, PRYX_NOTIFY, mint, request_id_of

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

APP = Path(__file__).resolve().parent / "app_sql"
EXTENSIONS = ("pdo", "pdo_sqlite", "sqlite3", "mysqlnd", "pdo_mysql", "pdo_pgsql")
SHOWN = {"display_errors": True, "html_errors": False}


def text(value):
    return base64.b64decode(value).decode() if value else ""


def same(response, server):
    """The page with the server's own copy of the app named APP."""
    return response.body.replace(str(server.app).encode(), b"APP")


def sql_reports(devd):
    return [r for r in devd.records(PRYX_NOTIFY) if "sql_queries" in r["message"]]


class Capture:
    def __init__(self, devd, server, reference, token):
        self.devd, self.server, self.reference, self.token = devd, server, reference, token

    def run(self, page):
        """The page's SQL report (connections, transactions, queries); the page equals the reference's."""
        mark = next(MARKS)
        response = self.server.get(f"/{page}{'&' if '?' in page else '?'}pryxtok={self.token}&mark={mark}")
        assert response.status == 200
        assert same(response, self.server) == same(self.reference.get(f"/{page}"), self.reference)
        request_id = request_id_of(self.devd, mark)
        reports = [r for r in sql_reports(self.devd) if r["request_id"] == request_id]
        assert len(reports) == 1, "one report per request"
        return response, reports[0]["message"]["sql_queries"]


@pytest.fixture
def capture(make_server):
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3,
                                          **SHOWN}, extensions=EXTENSIONS, app=APP)
        reference = make_server("fpm-fcgi", SHOWN, extensions=EXTENSIONS, app=APP, pallix=False)
        token = mint(devd)
        # The key reaches a worker with its login's configuration.
        wait_until(lambda: server.get(f"/dsn.php?case=0&pryxtok={token}").status == 200 and sql_reports(devd), timeout=60)
        yield Capture(devd, server, reference, token)
        assert_no_crash(server.php_log(), server.pallix_log())
        assert "No Pryx SQL" not in server.pallix_log()


def queries_of(report):
    return [(kind(q), text(q.get("sql"))) for q in report["queries"]]


# Protobuf's JSON leaves fields at their default out.
def kind(query):
    return query.get("statement_type", "SQL_SELECT")


def status(query):
    return query.get("status", "SQL_SUCCESS")


def find(report, sql):
    matches = [q for q in report["queries"] if text(q.get("sql")) == sql]
    assert matches, f"{sql!r} not among {queries_of(report)}"
    return matches


def rows(query):
    return int(query["affected_rows"]) if "affected_rows" in query else None


def test_sqlite3_statements_bound_values_results_and_transactions(capture):
    response, report = capture.run("sqlite3.php")
    assert b"exec of a missing table: false" in response.body
    [connection] = report["connections"]
    assert connection["driver_type"] == "SQL_DRIVER_SQLITE3"
    assert text(connection["dsn"]).startswith("sqlite3:/") and text(connection["dsn"]).endswith("/sqlite3.db")
    assert all(q["connection_id"] == connection["connection_id"] for q in report["queries"])

    assert rows(find(report, "INSERT INTO t (name) VALUES ('a'), ('b'), ('c')")[0]) == 3
    assert rows(find(report, "UPDATE t SET score = 1.5")[0]) == 3
    assert rows(find(report, "REPLACE INTO t (id, name) VALUES (1, 'a2')")[0]) is None  # changes() not asked
    assert kind(find(report, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)")[0]) == \
        "SQL_CREATE"

    # Bound by name and by position, each type as its own text; the second execution shows its new value.
    first = find(report, "INSERT INTO t (name, score, data) VALUES ('O'Brien', 2.5, <blob>)")[0]
    second = find(report, "INSERT INTO t (name, score, data) VALUES (42, 2.5, <blob>)")[0]
    assert rows(first) == 1 and rows(second) == 1
    # A bindParam variable shows what it held at each execution; fetched rows are the affected rows.
    assert rows(find(report, "SELECT name FROM t WHERE id > 1")[0]) == 4
    assert rows(find(report, "SELECT name FROM t WHERE id > 4")[0]) == 1  # reset, then fetched again
    single = find(report, "SELECT name FROM t WHERE id = 1") + find(report, "SELECT name FROM t WHERE id = 99")
    assert [rows(q) for q in single] == [1, 0]

    [transaction] = report["transactions"]
    begin, delete, commit = (find(report, sql)[0] for sql in ("BEGIN", "DELETE FROM t WHERE id = 5", "COMMIT"))
    assert begin["transaction_id"] == delete["transaction_id"] == commit["transaction_id"] == \
        transaction["transaction_id"]
    assert int(transaction["affected_rows"]) == 1 and "parent_transaction_id" not in transaction

    failed = find(report, "SELECT * FROM missing_table")[0]
    assert status(failed) == "SQL_FAILURE" and text(failed["error"]["message"]) == "no such table: missing_table"
    assert all(status(q) == "SQL_SUCCESS" for q in report["queries"] if q is not failed)
    frames = failed["backtrace"]["frames"]
    assert text(frames[0]["function"]["name"]) == "SQLite3::exec"
    assert text(frames[0]["function"]["arguments"]["elements"][0]["value"]["string_value"]) == \
        "SELECT * FROM missing_table"


def test_pdo_prepared_statements_transactions_and_every_error_mode(capture):
    response, report = capture.run("pdo.php")
    assert b"nested: There is already an active transaction" in response.body
    [connection] = report["connections"]
    assert connection.get("driver_type", "SQL_DRIVER_PDO") == "SQL_DRIVER_PDO"
    assert text(connection["dsn"]).endswith("/pdo.db")

    assert rows(find(report, "INSERT INTO p (name, n, flag) VALUES ('x', 5, 1)")[0]) == 1
    assert rows(find(report, "INSERT INTO p (name, n, flag) VALUES ('y', '6', '0')")[0]) == 1
    # bindParam shows the variable as execute() starts; execute()'s array replaces the bindings by position.
    find(report, "INSERT INTO p (name, n) VALUES ('changed', '')")
    find(report, "INSERT INTO p (name, n) VALUES ('z', '7')")

    begins = [q for q in report["queries"] if kind(q) == "SQL_BEGIN"]
    assert len(begins) == 3 and status(begins[1]) == "SQL_FAILURE"
    assert "There is already an active transaction" in text(begins[1]["error"]["message"])
    first, second = report["transactions"]
    assert int(first["affected_rows"]) == 4 and "parent_transaction_id" not in second
    assert find(report, "UPDATE p SET n = n + 1")[0]["transaction_id"] == first["transaction_id"]
    assert find(report, "DELETE FROM p")[0]["transaction_id"] == second["transaction_id"]
    assert [kind(q) for q in report["queries"] if q.get("transaction_id") == second["transaction_id"]] \
        == ["SQL_BEGIN", "SQL_DELETE", "SQL_ROLLBACK"]

    failed_commit = [q for q in report["queries"] if kind(q) == "SQL_COMMIT"][-1]
    assert status(failed_commit) == "SQL_FAILURE" and "transaction_id" not in failed_commit
    assert text(failed_commit["error"]["message"]) == "There is no active transaction"

    # A failing query in each error mode: silent, warning and exception alike.
    for mode in (0, 1, 2):
        [failed] = find(report, f"SELECT * FROM missing_{mode}")
        assert status(failed) == "SQL_FAILURE", mode
        assert text(failed["error"]["message"]) == "SQLSTATE[HY000] [1] no such table: missing_" + str(mode)
    assert b"mode 2: SQLSTATE[HY000]: General error: 1 no such table: missing_2" in response.body


def test_lifetimes_are_the_scripts_own(capture):
    response, report = capture.run("lifetimes.php")
    # The lock of the connection set to null was gone at once.
    assert b"after null: true" in response.body
    assert b"subclass says: 1000" in response.body
    loops = [find(report, f"INSERT INTO l (v) VALUES ('loop {i}')")[0] for i in range(4)]
    assert all(status(q) == "SQL_SUCCESS" and rows(q) == 1 for q in loops)
    find(report, "INSERT INTO l (v) VALUES ('from destructor')")
    find(report, "INSERT INTO l (v) VALUES ('noisy gone')")
    # The driver's own rowCount() counts, not the subclass's.
    assert rows(find(report, "UPDATE l SET v = v || '!'")[0]) == 7


@pytest.mark.parametrize("case, shown", [
    (0, "pgsql:host=127.0.0.1 port=1 user=u connect_timeout=1"),
    (1, "pgsql:host=127.0.0.1;port=1;dbname=d;connect_timeout=1"),
    (2, "mysql:host=127.0.0.1;port=1;dbname=d"),
    (3, "pgsql:postgresql://u@127.0.0.1:1/d?connect_timeout=1"),
])
def test_dsn_passwords_never_leave(capture, case, shown):
    # A connection whose attempt threw is recorded all the same.
    response, report = capture.run(f"dsn.php?case={case}")
    assert response.body == b"refused\n"
    assert [text(c.get("dsn")) for c in report["connections"]] == ["sqlite3::memory:", shown]
    assert "hunter" not in capture.server.pallix_log()


def test_requests_without_a_token_capture_nothing(capture):
    capture.run("dsn.php?case=0")
    seen = len(sql_reports(capture.devd))
    assert same(capture.server.get("/pdo.php"), capture.server) == \
        same(capture.reference.get("/pdo.php"), capture.reference)
    capture.run("dsn.php?case=0")  # a served request after it: its report is the only new one
    assert len(sql_reports(capture.devd)) == seen + 1


def test_pdo_mysql_and_pdo_pgsql_on_real_servers(make_server, mariadb, postgresql):
    env = {**mariadb.php_env(), **postgresql.php_env()}
    extensions = ("mysqlnd", "pdo", "pdo_mysql", "pdo_pgsql")
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, **SHOWN}, extensions=extensions,
                             app=APP, env=env, workers=1)
        reference = make_server("fpm-fcgi", SHOWN, extensions=extensions, app=APP, env=env, workers=1, pallix=False)
        token = mint(devd)
        wait_until(lambda: server.get(f"/servers.php?pryxtok={token}").status == 200 and sql_reports(devd),
                   timeout=60)
        response, report = Capture(devd, server, reference, token).run("servers.php")
        assert response.body == b"pgsql rows: 2\nmysql: 42S02\n"
        pg, my = report["connections"]
        assert text(pg["dsn"]) == (f"pgsql:host={postgresql.host} port={postgresql.port} "
                                   f"dbname={postgresql.database} user={postgresql.user}")
        assert text(my["dsn"]).startswith("mysql:host=")
        assert rows(find(report, "INSERT INTO s (v) VALUES ('pg'), ('sql')")[0]) == 2
        insert = find(report, "INSERT INTO s (v) VALUES ('a'), ('b'), ('c')")[0]
        [transaction] = report["transactions"]
        assert insert["transaction_id"] == transaction["transaction_id"] and int(transaction["affected_rows"]) == 3
        failed = find(report, "SELECT * FROM missing")[0]
        assert status(failed) == "SQL_FAILURE" and text(failed["error"]["message"]).startswith("SQLSTATE[42S02] [1146]")
        assert postgresql.password not in capture_text(devd) and mariadb.password not in capture_text(devd)
        assert_no_crash(server.php_log(), server.pallix_log())


def capture_text(devd):
    with open(devd.record_path) as f:
        return f.read() + "".join(text(r["message"]["sql_queries"]["connections"][0].get("dsn"))
                                  for r in sql_reports(devd))
