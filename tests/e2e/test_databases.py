"""The database servers that the SQL capture's tests start, and PHP talking to them through every interface
(mysqli, PDO-MySQL, pgsql, PDO-PgSQL): the page of a toolbar request is the page without the extension."""

import base64

import pytest

import databases
import servers
from sql_capture import APP, capture_against, statements
from test_sql import text

SMOKE_PAGE = """\
mysqli affected: 2
mysqli prepared: [["two"]]
mysqli multi: ["1"]
mysqli multi: ["2"]
mysqli exception: [1146,"Table 'pallix_test.no_such_table' doesn't exist"]
mysqli rows: [{"id":"1","name":"one"},{"id":"2","name":"two"}]
mysqli_stmt sum: 5
mysqli_query false: false
mysqli_errno: 1064
pdo_mysql sum: "9"
pdo_mysql exception: "42S02"
pg_insert: true
pg_query_params: [{"name":"one"}]
pg_execute: ["1"]
pg_get_result: ["1"]
pg_get_result: ["2"]
pg_select: [{"id":"1","name":"one"}]
pg_query false: false
pg_last_error: true
pdo_pgsql: 42
pdo_pgsql exception: "42P01"
done
"""


@pytest.mark.parametrize("cls", [databases.MariaDB, databases.PostgreSQL], ids=lambda c: c.kind)
def test_server_serves_its_test_database_and_leaves_nothing_behind(cls):
    with cls() as db:
        assert db.query("SELECT 6 * 7").strip() == "42"
        group, directory = db.process.pgid, db.dir
        assert servers.group_members(group)
    assert servers.group_members(group) == [] and not directory.exists()


def test_every_interface_reaches_its_server(make_server, mariadb, postgresql):
    env = {**mariadb.php_env(), **postgresql.php_env()}
    page = make_server("cli-server", app=APP, extensions=databases.PHP_EXTENSIONS, env=env, pallix=False).get(
        "/smoke.php")
    assert (page.status, page.text) == (200, SMOKE_PAGE)


@pytest.mark.parametrize("kind", ["fpm-fcgi", "cli-server"])
def test_toolbar_request_reports_every_statement_and_keeps_the_page(make_server, kind, mariadb, postgresql, pallix_so):
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    with capture_against(make_server, mariadb, postgresql, kind=kind) as capture:
        response, report = capture.run("smoke.php")
        assert capture.server.php_log() == ""
    assert response.text == SMOKE_PAGE
    assert [(c.get("driver_type", "SQL_DRIVER_PDO"), text(c["dsn"]).split(":")[0]) for c in report["connections"]] \
        == [("SQL_DRIVER_MYSQLI", "mysqli")] * 2 + [("SQL_DRIVER_PDO", "mysql"), ("SQL_DRIVER_PGSQL", "pgsql"),
                                                    ("SQL_DRIVER_PDO", "pgsql")]
    assert statements(report) == [
        ("CREATE", "CREATE TEMPORARY TABLE smoke (id INT PRIMARY KEY, name VARCHAR(20))", None, None, 0),
        ("INSERT", "INSERT INTO smoke VALUES (1, 'one'), (2, 'two')", None, None, 2),
        ("SELECT", "SELECT name FROM smoke WHERE id = 2", None, None, None),
        ("BEGIN", "", None, 1, None),
        ("UPDATE", "UPDATE smoke SET name = 'uno' WHERE id = 1", None, 1, 1),
        ("ROLLBACK", "", None, 1, None),
        ("OTHER", "SELECT 1; SELECT 2", None, None, None),
        ("SELECT", "SELECT * FROM no_such_table", "FAILURE", None, None),
        ("SELECT", "SELECT * FROM smoke ORDER BY id", None, None, 2),
        ("BEGIN", "SET autocommit = OFF", None, 2, None),
        ("SELECT", "SELECT 2 + 3", None, 2, None),
        ("OTHER", "SELEC 1", "FAILURE", 2, None),
        ("COMMIT", "", None, 2, 0),
        ("CREATE", "CREATE TEMPORARY TABLE p (n INT)", None, None, 0),
        ("INSERT", "INSERT INTO p VALUES ('4')", None, None, 1),
        ("INSERT", "INSERT INTO p VALUES ('5')", None, None, 1),
        ("SELECT", "SELECT SUM(n) FROM p", None, None, 1),
        ("SELECT", "SELECT * FROM no_such_table", "FAILURE", None, None),
        ("DROP", "DROP TABLE IF EXISTS smoke; CREATE TABLE smoke (id INT PRIMARY KEY, name TEXT)", None, None, 0),
        ("INSERT", """INSERT INTO "smoke" ("id", "name") VALUES (1, 'one')""", None, None, 1),
        ("SELECT", "SELECT name FROM smoke WHERE id = '1'", None, None, 1),
        ("SELECT", "SELECT id FROM smoke WHERE name = 'one'", None, None, 1),
        ("SELECT", "SELECT 1", None, 3, 1),
        ("SELECT", "SELECT 2", None, 3, 1),
        ("SELECT", """SELECT FROM "smoke" WHERE "id" = 1""", None, None, 1),
        ("OTHER", "SELEC 1", "FAILURE", None, None),
        ("DROP", "DROP TABLE smoke", None, None, 0),
        ("SELECT", "SELECT '21'::int * 2", None, None, 1),
        ("SELECT", "SELECT * FROM no_such_table", "FAILURE", None, None),
    ]


def test_passwords_never_reach_the_daemon(make_server, mariadb, postgresql, pallix_so):
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    with capture_against(make_server, mariadb, postgresql) as capture:
        response, report = capture.run("dsn.php")
        recorded = capture.devd.records()
        log = capture.server.pallix_log()
    assert response.text == "done\n"
    pg = f"host=127.0.0.1 port={postgresql.port} dbname={postgresql.database} user={postgresql.user}"
    uri = f"{postgresql.user}@127.0.0.1:{postgresql.port}/{postgresql.database}"
    my = f"host=127.0.0.1;port={mariadb.port};dbname={mariadb.database}"
    assert [text(c["dsn"]) for c in report["connections"]] == [
        f"pgsql:{pg}",
        f"pgsql:host=127.0.0.1 port={postgresql.port} dbname={postgresql.database} user={postgresql.user}",
        f"pgsql:{pg}",
        f"pgsql:postgresql://{uri}",
        f"pgsql:postgres://{uri}?connect_timeout=5",
        f"pgsql:{pg}",
        f"pgsql:{pg.replace(' ', ';')}",
        f"mysqli:user={mariadb.user};host=127.0.0.1;port={mariadb.port};dbname={mariadb.database}",
        f"mysql:{my};user={mariadb.user}",
    ]
    for secret in (postgresql.password, mariadb.password):
        assert secret not in log
        assert not list(values_holding(recorded, secret))


def values_holding(value, secret):
    """The strings of a record (protobuf's JSON form, bytes as base64) that hold secret, decoded or not."""
    if isinstance(value, dict):
        for item in value.values():
            yield from values_holding(item, secret)
    elif isinstance(value, list):
        for item in value:
            yield from values_holding(item, secret)
    elif isinstance(value, str):
        try:
            decoded = base64.b64decode(value, validate=True).decode("utf-8", "replace")
        except ValueError:
            decoded = ""
        if secret in value or secret in decoded:
            yield value
