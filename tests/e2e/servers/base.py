"""What every server kind shares: its temporary directory, php.ini, logs, start, stop and crash check."""

import os
import shutil
import signal
import tempfile
import time
from pathlib import Path

from .client import http_request
from .paths import APP_DIR, pallix_so
from .process import CRASH_SIGNALS, CRASH_SIGNS, Process, _watchdog, free_port, group_members

START_TIMEOUT = 20.0


def _read(path):
    try:
        return path.read_text(errors="replace")
    except FileNotFoundError:
        return ""


def ini_line(name, value):
    """One php.ini line: booleans as 1/0, numbers bare, strings quoted."""
    if isinstance(value, bool):
        text = "1" if value else "0"
    elif isinstance(value, (int, float)):
        text = str(value)
    else:
        value = str(value)
        if '"' in value or "\n" in value:
            raise ValueError(f"ini value of {name} cannot hold a quote or a line break: {value!r}")
        text = f'"{value}"'
    return f"{name} = {text}\n"


class _ServerFailed(Exception):
    pass


class Server:
    """A PHP server in a temporary directory; subclasses say how to launch it and when it is ready.

    ini: php.ini settings (pallix.* or any other) over the harness defaults; extensions: shared extensions
    to load ("pdo", "pdo_sqlite", "opcache" ...); workers: number of PHP worker processes where the SAPI has
    them (None: the SAPI's single-process mode); app: document root, served from a copy in the
    server's directory (the sample app by default); env: extra
    environment of the server processes; pallix: load PALLIX_SO when it is set.

    Attributes once started: dir (the temporary directory), port (where request() goes), php_ini.
    """

    sapi = ""

    def __init__(self, ini=None, *, extensions=(), workers=None, app=APP_DIR, env=None, pallix=True):
        self.ini = dict(ini or {})
        self.extensions = tuple(extensions)
        self.workers = workers
        self.source_app = Path(app).resolve()
        self.app = None  # the copy served, inside the server's own directory
        self.env = {"PHP_INI_SCAN_DIR": "", **(env or {})}
        self.pallix_so = pallix_so() if pallix else None
        self.dir = None
        self.port = None
        self.processes = []
        self._logs = []

    # paths inside the temporary directory
    @property
    def php_ini(self):
        return self.dir / "php.ini"

    @property
    def php_log_path(self):
        return self.dir / "php-error.log"

    @property
    def pallix_log_path(self):
        return self.dir / "pallix.log"

    def _defaults(self):
        settings = {
            "error_reporting": -1,
            "display_errors": False,
            "html_errors": False,
            "log_errors": True,
            "error_log": self.php_log_path,
        }
        if self.pallix_so:
            settings.update({
                "pallix.log_file": self.pallix_log_path,
                "pallix.cache_dir": self.dir / "cache",
                "pallix.tmp_dir": self.dir / "tmp",
                # no daemon listens here unless the test names one: never talk to another test's daemon
                "pallix.daemon_uri": f"tcp://127.0.0.1:{free_port()}",
            })
        return settings

    def _write_php_ini(self):
        lines = ["; generated for one end-to-end test\n"]
        if self.pallix_so:
            lines.append(f'zend_extension = "{self.pallix_so}"\n')
        for ext in self.extensions:
            lines.append(f"{'zend_extension' if ext == 'opcache' else 'extension'} = {ext}\n")
        settings = {**self._defaults(), **self.ini}
        lines += [ini_line(k, v) for k, v in settings.items()]
        self.php_ini.write_text("".join(lines))

    def _prepare_dir(self):
        """Logs and work dirs the PHP processes write, writable also by a server that drops privileges."""
        self.dir.chmod(0o755)
        for path in (self.php_log_path, self.pallix_log_path):
            path.touch()
            path.chmod(0o666)
        for sub in ("cache", "tmp"):
            (self.dir / sub).mkdir(exist_ok=True)
            (self.dir / sub).chmod(0o777)
        # The app is served from a copy here: a checkout may sit below a directory that a server
        # dropping privileges cannot enter.
        self.app = self.dir / "app"
        if not self.app.exists():
            shutil.copytree(self.source_app, self.app)
            for path in [self.app, *self.app.rglob("*")]:
                path.chmod(0o755 if path.is_dir() else 0o644)

    def spawn(self, name, argv, env=None, stop_signal=signal.SIGTERM, stop_group=False):
        proc = Process(name, [str(a) for a in argv], self.dir, {**self.env, **(env or {})}, stop_signal,
                       stop_group)
        self.processes.append(proc)
        self._logs.append(proc.output)
        return proc

    def add_log(self, path):
        self._logs.append(Path(path))

    # to be provided by the servers
    def _launch(self):
        raise NotImplementedError

    def _ready(self):
        raise NotImplementedError

    def start(self, timeout=START_TIMEOUT):
        self.dir = Path(tempfile.mkdtemp(prefix=f"pallix-e2e-{self.sapi}-"))
        _watchdog.hold("dir", self.dir)
        try:
            for attempt in range(3):
                self.port = free_port()
                self._prepare_dir()
                self._write_php_ini()
                self._launch()
                try:
                    self._wait_ready(timeout)
                    return self
                except _ServerFailed as failure:
                    report = str(failure)
                    self._stop_processes()
                    if "Address already in use" not in report or attempt == 2:
                        raise RuntimeError(report) from None
                    self.processes, self._logs = [], []
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for proc in self.processes:
                if not proc.running():
                    raise _ServerFailed(self.report(f"{proc.name} exited with {proc.popen.returncode}"))
            if self._ready():
                return
            if time.monotonic() > deadline:
                raise _ServerFailed(self.report(f"not ready after {timeout}s"))
            time.sleep(0.05)

    def report(self, what):
        return f"{type(self).__name__} in {self.dir}: {what}\n{self.logs_text()}"

    def _stop_processes(self):
        errors = []
        for proc in reversed(self.processes):  # front end first
            try:
                proc.stop()
            except RuntimeError as e:
                errors.append(str(e))
        if errors:
            raise RuntimeError("; ".join(errors))

    def crashes(self):
        """The lines of the server's logs, and the exit statuses of its programs, that tell of a process that
        died badly."""
        found = [line for line in self.server_log().splitlines() if CRASH_SIGNS.search(line)]
        found += [f"{p.name} killed by signal {-p.popen.returncode}" for p in self.processes
                  if p.popen.returncode is not None and -p.popen.returncode in CRASH_SIGNALS]
        found += [crash for p in self.processes for crash in p.orphan_crashes]
        return found

    def crash_report(self):
        """The report of the processes that died badly, or None."""
        found = self.crashes()
        return self.report("a process died badly:\n  " + "\n  ".join(found)) if found else None

    def assert_no_crash(self):
        if report := self.crash_report():
            raise AssertionError(report)

    def stop(self):
        """Stops every process of the server and removes its directory (kept when PALLIX_E2E_KEEP is set).
        Raises RuntimeError when a process of the server died badly while it ran or stopped."""
        crashed = None
        try:
            self._stop_processes()
            crashed = self.crash_report() if self.dir else None
        finally:
            self.processes = []
            if self.dir and not os.environ.get("PALLIX_E2E_KEEP"):
                shutil.rmtree(self.dir, ignore_errors=True)
                _watchdog.release("dir", self.dir)
        if crashed:
            raise RuntimeError(crashed)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def pids(self):
        """Every live process of the server."""
        return sorted(pid for proc in self.processes for pid in group_members(proc.pgid))

    # requests and logs
    def request(self, method, path, headers=None, body=None, timeout=10.0):
        return http_request(self.port, method, path, headers, body, timeout)

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def php_log(self):
        """What PHP logged (error_log); empty once the server's directory is gone."""
        return _read(self.php_log_path)

    def pallix_log(self):
        """What the extension logged (pallix.log_file); empty once the server's directory is gone."""
        return _read(self.pallix_log_path)

    def server_log(self):
        """What the server programs wrote: their output and their own log files."""
        return "".join(f"--- {p.name}\n{p.read_text(errors='replace')}" for p in self._logs if p.exists())

    def logs_text(self):
        return (f"{self.server_log()}--- php-error.log\n{self.php_log()}"
                f"--- pallix.log\n{self.pallix_log()}")
