"""The SQL capture of oci8 and sqlsrv, served by php-fpm behind nginx with a granted toolbar token, against the
stand-ins of the two drivers' API (tests/standins): each page reports one PRYX_SQL_QUERIES with every statement as
the driver ran it, and is the page the application makes without the extension."""

import base64
import json

import pytest

import servers
import standins
from devd import Devd
from test_config import assert_no_crash, wait_until
from test_sql import Capture, find, kind, rows, sql_reports, status, text
from test_toolbar import KEY, MARKS, PRYX_NOTIFY, mint, request_id_of

pytestmark = [pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set"),
              pytest.mark.skipif(not standins.built(), reason="the stand-in extensions are not built")]

EXTENSIONS = ("pdo", "pdo_sqlite") + standins.EXTENSIONS


@pytest.fixture
def start_capture(make_server):
    """start_capture(ini=None): a php-fpm with the stand-ins and its daemon, and a reference without the
    extension, both with ini."""
    started = []

    def start(ini=None):
        devd = Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}).start()
        started.append(devd)
        server = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 4,
                                          **(ini or {})}, extensions=EXTENSIONS, app=standins.APP_DIR)
        reference = make_server("fpm-fcgi", ini, extensions=EXTENSIONS, app=standins.APP_DIR, pallix=False)
        token = mint(devd)
        # The key reaches a worker with its login's configuration.
        wait_until(lambda: server.get(f"/oci8.php?case=fatal&pryxtok={token}").status == 200
                   and sql_reports(devd), timeout=60)
        return Capture(devd, server, reference, token)

    yield start
    for devd in started:
        devd.stop()


@pytest.fixture
def capture(start_capture):
    capture = start_capture()
    yield capture
    assert_no_crash(capture.server.php_log(), capture.server.pallix_log())


def by_sql(report, sql):
    [query] = find(report, sql)
    return query


def transaction_of(query):
    return query.get("transaction_id")


def texts(value):
    """Every string of a record, and what its base64 form decodes to (the record's bytes fields)."""
    if isinstance(value, dict):
        for item in value.values():
            yield from texts(item)
    elif isinstance(value, list):
        for item in value:
            yield from texts(item)
    elif isinstance(value, str):
        yield value
        try:
            yield base64.b64decode(value, validate=True).decode("utf-8", "replace")
        except ValueError:
            pass


def test_oci8_connections_statements_fetched_rows_and_implicit_transactions(capture):
    response, report = capture.run("oci8.php?case=capture")
    assert response.json()["same_connection"] is response.json()["same_persistent"] is True

    # A connection handed back by oci_connect() or oci_pconnect() again is the one recorded first.
    assert [(c["driver_type"], text(c["dsn"])) for c in report["connections"]] == [
        ("SQL_DRIVER_OCI8", "oci8:app@db/orcl"), ("SQL_DRIVER_OCI8", "oci8:app@"),
        ("SQL_DRIVER_OCI8", "oci8:app@db/orcl")]
    first, new, persistent = (c["connection_id"] for c in report["connections"])

    # Every statement is of type other; the rows fetched count on each execution of its own.
    # (one by one; one, then the rest with oci_fetch_all(); by each of the other fetch functions).
    selects = find(report, "SELECT id, name FROM items")
    assert [rows(q) for q in selects] == [2, 2, 2, None]  # the last one fetched nothing yet
    assert selects[-1]["connection_id"] == persistent
    assert all(kind(q) == "SQL_OTHER" for q in report["queries"] if kind(q) not in ("SQL_COMMIT", "SQL_ROLLBACK"))

    # Bound by name with ':' the value shows; without it the placeholder stays.
    ink = by_sql(report, "UPDATE items SET name = 'ink' WHERE id = :id")
    nib = find(report, "UPDATE items SET name = 'nib' WHERE id = :id")
    assert rows(ink) == 3 and [rows(q) for q in nib] == [3, 3]
    commit, rollback = [q for q in report["queries"] if kind(q) in ("SQL_COMMIT", "SQL_ROLLBACK")][:2]
    # Two no-auto-commit executions and the commit: one implicit transaction; the next one ends with the rollback.
    assert transaction_of(ink) == transaction_of(nib[0]) == transaction_of(commit) is not None
    assert kind(commit) == "SQL_COMMIT" and status(commit) == "SQL_SUCCESS" and text(commit.get("sql")) == ""
    assert transaction_of(nib[1]) == transaction_of(rollback) != transaction_of(ink)
    assert kind(rollback) == "SQL_ROLLBACK"

    # Typed binds render as their types; an auto-commit execution ends the implicit transaction, inside it.
    deletes = find(report, "DELETE FROM items WHERE id = 12 AND gone = 1")
    assert len(deletes) == 2 and transaction_of(deletes[0]) == transaction_of(deletes[1]) is not None
    assert all(q["connection_id"] == new for q in deletes)
    later = [q for q in report["queries"] if q["connection_id"] == new]
    assert later == deletes

    missing = by_sql(report, "SELECT * FROM missing")
    assert status(missing) == "SQL_FAILURE" and transaction_of(missing) is None
    assert text(missing["error"]["message"]) == "ORA-00942: table or view does not exist (offset 14)"
    failed_commit = [q for q in report["queries"] if kind(q) == "SQL_COMMIT"][-1]
    assert status(failed_commit) == "SQL_FAILURE"
    assert text(failed_commit["error"]["message"]) == "ORA-02091: transaction rolled back"
    assert all(q["connection_id"] in (first, new, persistent) for q in report["queries"])

    transactions = {t["transaction_id"]: t for t in report["transactions"]}
    assert len(transactions) == 3 and all("parent_transaction_id" not in t for t in transactions.values())
    assert int(transactions[transaction_of(ink)]["affected_rows"]) == 6


def test_oci8_without_its_constants_binds_strings_and_commits_each_execution(start_capture):
    capture = start_capture({"oci8_standin.omit_constants": "SQLT_INT,SQLT_BOL,OCI_NO_AUTO_COMMIT"})
    _, report = capture.run("oci8.php?case=without_constants")
    delete = by_sql(report, "DELETE FROM items WHERE id = '12' AND gone = '1'")
    assert transaction_of(delete) is None and "transactions" not in report


def test_oci8_and_pdo_under_the_same_number_are_both_recorded(capture):
    response, report = capture.run("oci8.php?case=collision")
    pdo_handle, oci8_number = response.json()["numbers"]
    assert pdo_handle == oci8_number
    drivers = {c.get("driver_type", "SQL_DRIVER_PDO"): c["connection_id"] for c in report["connections"]}  # PDO's 0 is left out
    assert set(drivers) == {"SQL_DRIVER_PDO", "SQL_DRIVER_OCI8"}
    assert by_sql(report, "CREATE TABLE t (a)")["connection_id"] == drivers["SQL_DRIVER_PDO"]
    assert by_sql(report, "UPDATE items SET name = :name WHERE id = :id")["connection_id"] == drivers["SQL_DRIVER_OCI8"]
    assert "Re-using existing connection" not in capture.server.pallix_log()


def test_sqlsrv_connections_parameters_executions_and_transactions(capture):
    response, report = capture.run("sqlsrv.php?case=capture")
    assert "not a valid SQL Server Statement resource" in response.json()["freed"]

    # No option that carries a secret, no option of another type, none under a number.
    assert [text(c["dsn"]) for c in report["connections"]] == [
        "sqlsrv:Server=db1;Database=shop;UID=app", "sqlsrv:Server=db2;KeyStorePrincipalId=principal;APP=shop"]
    first, second = (c["connection_id"] for c in report["connections"])

    # A plain value binds as a string.
    assert kind(by_sql(report, "SELECT id, name FROM items WHERE id > '5' AND name <> 'x'")) == "SQL_SELECT"
    by_sql(report, "SELECT 1 WHERE ? IS NULL")
    by_sql(report, "SELECT 2 WHERE ? IS NULL")
    # The PHP type of the extended form types the value; the direction is not looked at.
    assert kind(by_sql(report, "INSERT INTO typed VALUES (5, 1.5, '', 7, '8')")) == "SQL_INSERT"
    # A hole in the list: each value at its own index.
    by_sql(report, "SELECT '1', ?, '3'")

    # Each execution shows the variable as it was then; the first takes the time of the prepare call.
    one, two = (by_sql(report, f"UPDATE items SET qty = '{n}' WHERE id = 9") for n in (1, 2))
    assert kind(one) == kind(two) == "SQL_UPDATE"
    assert "No Pryx SQL Statement object" in capture.server.pallix_log()  # the execution after sqlsrv_free_stmt()

    begin = [q for q in report["queries"] if kind(q) == "SQL_BEGIN"]
    commits = [q for q in report["queries"] if kind(q) == "SQL_COMMIT"]
    a, b = by_sql(report, "INSERT INTO items (name) VALUES ('a')"), by_sql(report, "INSERT INTO items (name) VALUES ('b')")
    assert transaction_of(begin[0]) == transaction_of(a) == transaction_of(b) == transaction_of(commits[0]) is not None
    assert status(commits[0]) == "SQL_SUCCESS" and text(begin[0].get("sql")) == ""
    # A failed commit is in its transaction and, as every driver's, ends it (Handler::finalize_query).
    assert status(commits[1]) == "SQL_FAILURE"
    assert text(commits[1]["error"]["message"]) == "SQLSTATE[40001] [1205] Transaction was deadlocked."
    delete = by_sql(report, "DELETE FROM items")
    [rollback] = [q for q in report["queries"] if kind(q) == "SQL_ROLLBACK"]
    assert transaction_of(begin[1]) == transaction_of(commits[1]) != transaction_of(a)
    assert transaction_of(delete) is transaction_of(rollback) is None
    assert delete["connection_id"] == second

    missing = by_sql(report, "SELECT * FROM missing")
    assert status(missing) == "SQL_FAILURE"
    assert text(missing["error"]["message"]) == "SQLSTATE[42S02] [208] Invalid object name 'missing'."
    # No sqlsrv statement carries a row count, an INSERT included.
    assert all(rows(q) is None for q in report["queries"])

    # The capture's own calls of sqlsrv_errors() are not among the functions of the requests (whose scripts
    # never call it).
    functions = [r for r in capture.devd.records(PRYX_NOTIFY) if "functions" in r["message"]]
    names = {text(f["name"]) for r in functions for f in r["message"]["functions"]["functions"]}
    assert "sqlsrv_query" in names and "sqlsrv_errors" not in names


def test_secrets_never_reach_the_daemon(capture):
    capture.run("sqlsrv.php?case=capture")
    capture.run("oci8.php?case=capture")
    recorded = [t for record in capture.devd.records() for t in texts(record)]
    assert not [t for t in recorded if "s3cret" in t]


@pytest.mark.parametrize("page, function", [("oci8.php?case=fatal", "oci_error"),
                                            ("sqlsrv.php?case=fatal", "sqlsrv_errors")])
def test_a_fatal_error_in_the_capture_call_ends_the_request_as_the_engine_does(capture, page, function):
    mark = next(MARKS)
    path = f"/{page}&fatal={function}"
    response = capture.server.get(f"{path}&pryxtok={capture.token}&mark={mark}")
    # As without the extension, the request ends with that fatal error and the script goes no further.
    assert response.status == capture.reference.get(path).status == 500
    assert b"error" not in response.body
    assert f"PHP Fatal error:  {function}(): scripted fatal error" in capture.server.php_log()
    assert f"Failed to call `{function}`" in capture.server.pallix_log()
    # What was captured until then is reported, the failed statement without an error text.
    request_id = request_id_of(capture.devd, mark)
    [report] = [r["message"]["sql_queries"] for r in sql_reports(capture.devd) if r["request_id"] == request_id]
    [failed] = find(report, "SELECT * FROM missing")
    assert status(failed) == "SQL_FAILURE" and not text(failed.get("error", {}).get("message"))
    # The worker goes on serving.
    capture.run(page)
