"""Fixtures of the end-to-end tests: servers that are started for one test and always stopped after it."""

import sys

import pytest

import databases
import servers


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def make_server(request):
    """make_server(kind, ini=None, **options): a started server of kind (a SAPI name of servers.SERVERS or a
    server class), stopped at the end of the test; when the test failed, its logs go to the report."""
    started = []

    def make(kind, ini=None, **options):
        cls = servers.SERVERS[kind] if isinstance(kind, str) else kind
        server = cls(ini, **options)
        server.start()
        started.append(server)
        return server

    yield make
    failed = getattr(request.node, "report_call", None) is None or request.node.report_call.failed
    errors = []
    for server in reversed(started):
        if failed:
            print(server.report("logs of the failed test"), file=sys.stderr)
        try:
            server.stop()
        except RuntimeError as e:
            errors.append(str(e))
    if errors:
        pytest.fail("; ".join(errors))


@pytest.fixture(params=sorted(servers.SERVERS))
def sapi(request):
    """Each SAPI name in turn: "apache2handler", "cgi-fcgi", "cli-server", "fpm-fcgi"."""
    return request.param


@pytest.fixture
def pallix_so():
    """The extension under test, or None (the servers then run without it)."""
    return servers.pallix_so()


@pytest.fixture(scope="session")
def mariadb():
    """A MariaDB server (databases.MariaDB) that serves every test of the run that asks for it."""
    with databases.MariaDB() as db:
        yield db


@pytest.fixture(scope="session")
def postgresql():
    """A PostgreSQL server (databases.PostgreSQL) that serves every test of the run that asks for it."""
    with databases.PostgreSQL() as db:
        yield db
