"""Real MariaDB and PostgreSQL servers for the end-to-end tests of the SQL capture.

Each server is made from nothing in a scratch directory of its own (data, socket, logs), listens on a free
loopback port and on a socket in that directory, and holds one test database owned by a test user with a
password of its own. No system service is involved and nothing outside the directory is touched. Started as
root, MariaDB runs as root (--user=root) and PostgreSQL, which refuses root, as the user "nobody", the
directory being handed over to it. The servers' process groups and directories are registered with the
harness's watchdog (servers/), so neither outlives the test run.

    with MariaDB() as db, PostgreSQL() as pg:
        server = make_server("fpm-fcgi", extensions=PHP_EXTENSIONS, env={**db.php_env(), **pg.php_env()})

The session-scoped fixtures `mariadb` and `postgresql` (conftest.py) start one of each for all the tests of a
run that ask for it. A PHP page reads the connection parameters from the environment (php_env).
"""

import os
import pwd
import secrets
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from servers import IS_ROOT, Process, free_port
from servers.process import _watchdog

# The database servers and their tools are not ours: they run without the sanitizer runtime that a sanitizer
# test run preloads into every process (under it, initdb alone takes minutes).
NOT_OURS = {"LD_PRELOAD": ""}


def _first_existing(*paths):
    return next((p for p in paths if p and os.access(p, os.X_OK)), None)


def _postgresql_bin():
    if os.environ.get("PALLIX_PG_BIN"):
        return Path(os.environ["PALLIX_PG_BIN"])
    versions = sorted(Path("/usr/lib/postgresql").glob("*/bin/postgres"),
                      key=lambda p: int(p.parent.parent.name) if p.parent.parent.name.isdigit() else 0)
    return versions[-1].parent if versions else None


MARIADBD = _first_existing(os.environ.get("PALLIX_MARIADBD"), "/usr/sbin/mariadbd", "/usr/sbin/mysqld")
MARIADB_INSTALL_DB = _first_existing(os.environ.get("PALLIX_MARIADB_INSTALL_DB"), "/usr/bin/mariadb-install-db",
                                     "/usr/bin/mysql_install_db")
MARIADB_CLIENT = _first_existing("/usr/bin/mariadb", "/usr/bin/mysql")
PG_BIN = _postgresql_bin()

# The shared extensions a PHP server loads to talk to both servers, in the order their dependencies need.
PHP_EXTENSIONS = ("mysqlnd", "mysqli", "pdo", "pdo_mysql", "pgsql", "pdo_pgsql")

START_TIMEOUT = 30.0
USER = "pallix"
DATABASE = "pallix_test"


class Database:
    """One database server in a scratch directory. Subclasses say how to make it, launch it and ask it."""

    kind = ""
    ready_text = ""

    def __init__(self):
        self.dir = None
        self.port = None
        self.user = USER
        self.database = DATABASE
        # A password of this run only: a test that looks for it in what the extension sent finds nothing else.
        self.password = f"pw-{secrets.token_hex(8)}"
        self.process = None

    @property
    def host(self):
        return "127.0.0.1"

    @property
    def output(self):
        return self.dir / f"{self.kind}.out"

    def log(self):
        try:
            return self.output.read_text(errors="replace")
        except (OSError, TypeError):
            return ""

    def start(self):
        self._check_installed()
        self.dir = Path(tempfile.mkdtemp(prefix=f"pallix-{self.kind}-"))
        _watchdog.hold("dir", self.dir)
        try:
            self._make()
            for attempt in range(3):
                self.port = free_port()
                self.process = Process(self.kind, [str(a) for a in self._argv()], self.dir, self._env(),
                                               stop_signal=self.stop_signal)
                if self._wait_ready():
                    break
                self.process.stop()
                if "already in use" not in self.log() or attempt == 2:
                    raise RuntimeError(f"{self.kind} did not start:\n{self.log()}")
            self._provision()
            return self
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self):
        """True once the server says it serves; False when it exited first."""
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.ready_text in self.log():
                return True
            if not self.process.running():
                return False
            time.sleep(0.02)
        raise RuntimeError(f"{self.kind} not ready after {START_TIMEOUT}s:\n{self.log()}")

    def stop(self):
        try:
            if self.process is not None:
                self.process.stop()
                self.process = None
        finally:
            if self.dir and not os.environ.get("PALLIX_E2E_KEEP"):
                shutil.rmtree(self.dir, ignore_errors=True)
                _watchdog.release("dir", self.dir)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _run(self, argv, what, env=None):
        done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=60,
                              env={**os.environ, **NOT_OURS, **(env or {})})
        if done.returncode != 0:
            raise RuntimeError(f"{self.kind}: {what} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        return done.stdout

    def php_env(self):
        """The connection parameters as environment variables of a PHP server (PALLIX_TEST_<KIND>_...)."""
        prefix = f"PALLIX_TEST_{self.kind.upper()}_"
        return {prefix + k: str(v) for k, v in {
            "HOST": self.host, "PORT": self.port, "SOCKET": self.socket, "USER": self.user,
            "PASSWORD": self.password, "DATABASE": self.database}.items()}


class MariaDB(Database):
    """mariadbd with a fresh data directory; `query` runs SQL as the server's root over its socket."""

    kind = "mariadb"
    ready_text = "ready for connections"
    stop_signal = signal.SIGTERM
    # Small and unsynchronised: a test server starts in a second and loses nothing a test needs on a crash.
    TUNING = ["--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M", "--innodb-data-file-path=ibdata1:4M:autoextend"]

    @property
    def socket(self):
        return self.dir / "mysqld.sock"

    def _check_installed(self):
        if not (MARIADBD and MARIADB_INSTALL_DB and MARIADB_CLIENT):
            raise RuntimeError("MariaDB is not installed (mariadbd, mariadb-install-db, mariadb): run "
                               "scripts/install-deps.sh")

    def _as_user(self):
        return ["--user=root"] if IS_ROOT else []

    def _make(self):
        (self.dir / "tmp").mkdir(exist_ok=True)
        self._run([MARIADB_INSTALL_DB, "--no-defaults", f"--datadir={self.dir / 'data'}", f"--tmpdir={self.dir / 'tmp'}",
                   *self._as_user(),
                   "--auth-root-authentication-method=normal", "--skip-test-db", "--skip-name-resolve", *self.TUNING],
                  "mariadb-install-db")
        init = self.dir / "init.sql"
        # The statements run at start-up, before the server takes connections.
        hosts = ("localhost", "127.0.0.1")
        init.write_text("".join(
            [f"CREATE DATABASE {self.database};\n"]
            + [f"CREATE USER '{self.user}'@'{h}' IDENTIFIED BY '{self.password}';\n" for h in hosts]
            + [f"GRANT ALL ON {self.database}.* TO '{self.user}'@'{h}';\n" for h in hosts]))
        init.chmod(0o600)

    def _argv(self):
        d = self.dir
        # A temporary directory of its own: in the shared /tmp two servers starting at once have met each other's
        # temporary tables.
        return [MARIADBD, "--no-defaults", f"--datadir={d / 'data'}", f"--tmpdir={d / 'tmp'}", f"--socket={self.socket}",
                f"--port={self.port}",
                "--bind-address=127.0.0.1", f"--pid-file={d / 'mysqld.pid'}", f"--log-error={self.output}",
                f"--init-file={d / 'init.sql'}", *self._as_user(), "--skip-name-resolve", "--skip-log-bin",
                "--innodb-flush-log-at-trx-commit=0", *self.TUNING]

    def _env(self):
        return dict(NOT_OURS)

    def _provision(self):
        pass  # done by the init file

    def query(self, sql):
        """Runs SQL as root in the test database; its output rows, tab-separated."""
        return self._run([MARIADB_CLIENT, "--no-defaults", f"--socket={self.socket}", "-uroot", "--batch",
                          "--skip-column-names", self.database, "-e", sql], "query")

    def pdo_dsn(self):
        return f"mysql:host={self.host};port={self.port};dbname={self.database}"


class PostgreSQL(Database):
    """postgres with a fresh cluster; `query` runs SQL as the superuser "postgres" over its socket."""

    kind = "postgresql"
    ready_text = "database system is ready to accept connections"
    stop_signal = signal.SIGINT  # fast shutdown
    RUN_AS = "nobody"

    @property
    def socket(self):
        return self.dir / f".s.PGSQL.{self.port}"

    def _check_installed(self):
        if not (PG_BIN and (PG_BIN / "initdb").exists()):
            raise RuntimeError("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): run scripts/install-deps.sh")

    def _as_user(self):
        """The prefix that drops root to RUN_AS: postgres will not run as root."""
        if not IS_ROOT:
            return []
        user = pwd.getpwnam(self.RUN_AS)
        return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"]

    def _env(self):
        return {"HOME": str(self.dir), "LC_ALL": "C", **NOT_OURS}

    def _make(self):
        if IS_ROOT:
            user = pwd.getpwnam(self.RUN_AS)
            os.chown(self.dir, user.pw_uid, user.pw_gid)
        self.dir.chmod(0o755)  # the socket is reached by PHP servers that run as another user
        self._run([*self._as_user(), PG_BIN / "initdb", "-D", self.dir / "data", "-U", "postgres",
                   "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync",
                   "--no-instructions"], "initdb", env=self._env())

    def _argv(self):
        return [*self._as_user(), PG_BIN / "postgres", "-D", self.dir / "data", "-k", self.dir, "-p", self.port,
                "-h", self.host, "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
                "-c", "logging_collector=off"]

    def _provision(self):
        self.query(f"CREATE ROLE {self.user} LOGIN PASSWORD '{self.password}'", database="postgres")
        self.query(f"CREATE DATABASE {self.database} OWNER {self.user}", database="postgres")

    def query(self, sql, database=None):
        """Runs SQL as the superuser in the test database; its output rows, |-separated."""
        return self._run([PG_BIN / "psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.dir, "-p", self.port,
                          "-U", "postgres", "-d", database or self.database, "-c", sql], "query")

    def conninfo(self):
        """A libpq connection string of the test user."""
        return (f"host={self.host} port={self.port} dbname={self.database} user={self.user} "
                f"password={self.password}")

    def pdo_dsn(self):
        return f"pgsql:host={self.host};port={self.port};dbname={self.database}"
