"""The database servers that the SQL capture's tests start, and PHP talking to them through every interface
(mysqli, PDO-MySQL, pgsql, PDO-PgSQL): the page of a toolbar request is the page without the extension."""

import os
from pathlib import Path

import pytest

import databases
import servers
from devd import Devd
from test_config import assert_no_crash, wait_until
from test_toolbar import KEY, mint, notify_of

APP = Path(__file__).resolve().parent / "app_db"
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


def db_server(make_server, kind, mariadb, postgresql, ini=None, **options):
    """A PHP server of kind serving app_db, with the database extensions and the servers' parameters; php-fpm with
    one worker, so that every request after the first is served by a worker that has the daemon's configuration."""
    env = {**mariadb.php_env(), **postgresql.php_env()}
    if kind == "fpm-fcgi":
        # Under the sanitizer's preload, php-fpm hangs loading pgsql (its TLS library's start-up waits on
        # the C library's locale lock); php -S and php-cgi load it.
        if "ASAN_OPTIONS" in os.environ:
            pytest.skip("php-fpm cannot load pgsql under the sanitizer")
        options.setdefault("workers", 1)
    return make_server(kind, ini, app=APP, extensions=databases.PHP_EXTENSIONS, env=env, **options)


@pytest.mark.parametrize("kind", ["fpm-fcgi", "cli-server"])
def test_toolbar_request_page_is_the_page_without_the_extension(make_server, kind, mariadb, postgresql, pallix_so):
    without = db_server(make_server, kind, mariadb, postgresql, pallix=False).get("/smoke.php")
    assert (without.status, without.text) == (200, SMOKE_PAGE)
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = db_server(make_server, kind, mariadb, postgresql, {"pallix.daemon_uri": devd.endpoint})
        token = mint(devd)
        # The key reaches a worker with its login's configuration: from then on its requests are toolbar requests.
        wait_until(lambda: server.get(f"/smoke.php?pryxtok={token}").status == 200 and notify_of(devd, "functions"),
                   timeout=60)
        granted = server.get(f"/smoke.php?pryxtok={token}")
        assert (granted.status, granted.body) == (without.status, without.body)
        assert server.php_log() == ""
        assert_no_crash(server.php_log(), server.pallix_log())
