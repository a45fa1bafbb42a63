"""The SQL capture against the test database servers: a php-fpm whose requests carry a granted toolbar token,
and the same php-fpm without the extension, both serving app_db with the servers' parameters."""

import contextlib
import os
from pathlib import Path

import databases
from devd import Devd
from test_config import assert_no_crash, wait_until
from test_sql import Capture, sql_reports, text
from test_toolbar import KEY, mint

APP = Path(__file__).resolve().parent / "app_db"
SHOWN = {"display_errors": True, "html_errors": False}
# Under the sanitizer's preload, php-fpm hangs loading pgsql (its TLS library's start-up waits on the C
# library's locale lock); php -S loads it, and serves the capture's pages there instead.
UNDER_SANITIZER = "ASAN_OPTIONS" in os.environ


@contextlib.contextmanager
def capture_against(make_server, *servers, kind="fpm-fcgi"):
    """A Capture of app_db's pages served by kind (php-fpm with one worker by default); servers are the started
    databases (databases.MariaDB, databases.PostgreSQL)."""
    env = {name: value for db in servers for name, value in db.php_env().items()}
    if kind == "fpm-fcgi" and UNDER_SANITIZER:
        kind = "cli-server"
    options = {"extensions": databases.PHP_EXTENSIONS, "app": APP, "env": env}
    if kind == "fpm-fcgi":
        options["workers"] = 1
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = make_server(kind, {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3, **SHOWN},
                             **options)
        reference = make_server(kind, SHOWN, pallix=False, **options)
        token = mint(devd)
        # The key reaches the worker with its login's configuration.
        ping = f"/ping.php?db={servers[0].kind}&pryxtok={token}"
        wait_until(lambda: server.get(ping).status == 200 and sql_reports(devd), timeout=60)
        yield Capture(devd, server, reference, token)
        assert_no_crash(server.php_log(), server.pallix_log())


def statements(report):
    """Each captured query as (type, SQL as shown, status, transaction id, affected rows), in order; the
    type without its SQL_ prefix, the status None for success."""
    def row(q):
        status = q.get("status", "SQL_SUCCESS")
        return (q.get("statement_type", "SQL_SELECT")[4:], text(q.get("sql")),
                None if status == "SQL_SUCCESS" else status[4:], q.get("transaction_id"),
                int(q["affected_rows"]) if "affected_rows" in q else None)
    return [row(q) for q in report["queries"]]


def errors(report):
    """The error texts of the failed queries, by their SQL."""
    return {text(q.get("sql")): text(q.get("error", {}).get("message")) for q in report["queries"]
            if q.get("status") == "SQL_FAILURE"}
