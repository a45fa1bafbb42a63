"""Real PHP servers for the end-to-end tests.

Each server runs on free loopback ports out of a fresh temporary directory that holds its generated
configuration, its php.ini (no system ini files are read), its logs and the extension's log. When PALLIX_SO
is set, every server loads that file as a zend_extension. Servers are context managers; each process runs in
a process group of its own, and stopping a server ends the whole group. A watchdog process kills what is
left should the test process itself die, so no server outlives a test run.

    with PhpFpmServer({"pallix.daemon_uri": uri}, workers=2) as fpm:
        r = fpm.request("GET", "/info.php?a=1")
        assert r.status == 200 and r.json()["sapi"] == "fpm-fcgi"
"""

import atexit
import ctypes
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

PHP_BINARY = os.environ.get("PHP_BINARY") or "/usr/bin/php8.2"
PHP_CGI_BINARY = os.environ.get("PHP_CGI_BINARY") or "/usr/bin/php-cgi8.2"
PHP_FPM_BINARY = os.environ.get("PHP_FPM_BINARY") or "/usr/sbin/php-fpm8.2"
NGINX_BINARY = os.environ.get("NGINX_BINARY") or "/usr/sbin/nginx"
APACHE_BINARY = os.environ.get("APACHE_BINARY") or "/usr/sbin/apache2"
APACHE_MODULES = Path(os.environ.get("APACHE_MODULES_DIR") or "/usr/lib/apache2/modules")

APP_DIR = Path(__file__).resolve().parent / "app"
START_TIMEOUT = 20.0
STOP_TIMEOUT = 10.0
IS_ROOT = os.geteuid() == 0

# What a server's own logs say when one of its processes died badly: php-fpm's "child N exited on signal"
# (recorded at log_level debug while it stops), Apache's "child pid N exit signal", a C or libzmq assertion,
# a protobuf fatal error, an uncaught C++ exception, a core. A test that starts a server fails on any.
CRASH_SIGNS = re.compile(r"exited on signal|exit signal|still did not exit|Assertion failed|Assertion `"
                         r"|libprotobuf FATAL|terminate called|core dumped|possible coredump|Segmentation fault")
# Exit statuses of a server's leader that no stop of ours causes.
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL}


def pallix_so():
    """The extension the servers load, or None when PALLIX_SO is unset."""
    return os.environ.get("PALLIX_SO") or None


def free_port():
    """A loopback TCP port that was free a moment ago (start() retries when another process took it)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening_sockets(port):
    """The socket links ("socket:[inode]") that listen on 127.0.0.1:port."""
    local = "%08X:%04X" % (struct.unpack("=I", socket.inet_aton("127.0.0.1"))[0], port)
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return {f"socket:[{row[9]}]" for row in rows if row[1] == local and row[3] == "0A"}


# --- processes ---------------------------------------------------------------------------------------------

# Orphaned server processes (a worker whose master died) are re-parented to us, so we can reap them.
_PR_SET_CHILD_SUBREAPER = 36
try:
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
except (OSError, AttributeError):
    pass

_WATCHDOG_CODE = r"""
import os, shutil, signal, sys
held = {"group": set(), "dir": set()}
for line in sys.stdin:
    verb, kind, what = line.rstrip("\n").split(" ", 2)
    held[kind].add(what) if verb == "+" else held[kind].discard(what)
for pgid in held["group"]:
    try:
        os.killpg(int(pgid), signal.SIGKILL)
    except OSError:
        pass
if not os.environ.get("PALLIX_E2E_KEEP"):
    for path in held["dir"]:
        shutil.rmtree(path, ignore_errors=True)
"""


class _Watchdog:
    """Kills every registered process group and removes every registered directory once our end of its
    pipe closes, however this process ends."""

    def __init__(self):
        self._proc = None

    def _send(self, verb, kind, what):
        if self._proc is None:
            self._proc = subprocess.Popen([sys.executable, "-c", _WATCHDOG_CODE], stdin=subprocess.PIPE,
                                          start_new_session=True, text=True)
        self._proc.stdin.write(f"{verb} {kind} {what}\n")
        self._proc.stdin.flush()

    def hold(self, kind, what):
        self._send("+", kind, what)

    def release(self, kind, what):
        self._send("-", kind, what)

    def close(self):
        if self._proc is not None:
            self._proc.stdin.close()
            self._proc.wait()
            self._proc = None


_watchdog = _Watchdog()
atexit.register(_watchdog.close)


def _proc_stat(pid):
    """(state, ppid, pgrp) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2])


def _processes():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _proc_stat(int(entry))
            if stat:
                yield int(entry), stat


def group_members(pgid):
    """Live (non-zombie) processes of a process group."""
    return [pid for pid, (state, _, pgrp) in _processes() if pgrp == pgid and state != "Z"]


def children_of(ppid):
    return [pid for pid, (state, parent, _) in _processes() if parent == ppid and state != "Z"]


class Process:
    """One spawned program, the leader of its own process group; its output goes to NAME.out."""

    def __init__(self, name, argv, directory, env=None, stop_signal=signal.SIGTERM, stop_group=False):
        self.name = name
        self.stop_signal = stop_signal
        self.stop_group = stop_group
        self.output = directory / f"{name}.out"
        with open(self.output, "ab") as out:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          env={**os.environ, **(env or {})}, start_new_session=True)
        self.pid = self.pgid = self.popen.pid
        # Processes of the group that outlived their parent are reaped here (we are their subreaper).
        self.orphan_crashes = []
        _watchdog.hold("group", self.pgid)

    def running(self):
        return self.popen.poll() is None

    def listens_on(self, port):
        """Whether a process of the group listens on 127.0.0.1:port (not merely anyone)."""
        sockets = _listening_sockets(port)
        for pid in group_members(self.pgid) if sockets else ():
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") in sockets:
                        return True
                except OSError:
                    pass
        return False

    def signal(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def _reap(self):
        self.popen.poll()
        for pid, (state, _, pgrp) in _processes():
            if pgrp == self.pgid and state == "Z" and pid != self.pid:
                try:
                    _, status = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    continue
                if os.WIFSIGNALED(status) and os.WTERMSIG(status) in CRASH_SIGNALS:
                    self.orphan_crashes.append(f"{self.name}: orphaned process {pid} killed by signal "
                                               f"{os.WTERMSIG(status)}")

    def wait_exit(self, timeout):
        """Waits for the leader to exit; its exit status, or None on time-out."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def _wait_group(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self._reap()
            if not group_members(self.pgid):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)

    def stop(self, sig=None, timeout=STOP_TIMEOUT):
        """Signals the leader (its stop signal by default), then kills whatever of the group is still there."""
        if self.running():
            if self.stop_group:
                try:
                    os.killpg(self.pgid, sig or self.stop_signal)
                except ProcessLookupError:
                    pass
            else:
                self.signal(sig or self.stop_signal)
        if not self._wait_group(timeout):
            try:
                os.killpg(self.pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if not self._wait_group(5):
                raise RuntimeError(f"{self.name}: processes {group_members(self.pgid)} survive SIGKILL")
        self.popen.wait()
        _watchdog.release("group", self.pgid)


def _read(path):
    try:
        return path.read_text(errors="replace")
    except FileNotFoundError:
        return ""


# --- requests ----------------------------------------------------------------------------------------------

@dataclass
class Response:
    status: int
    headers: list  # (name, value) pairs as received
    body: bytes
    stderr: bytes = b""  # what the script wrote to the FastCGI error stream

    def header(self, name):
        """The value of the first header called name (any case), or None."""
        name = name.lower()
        return next((v for k, v in self.headers if k.lower() == name), None)

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)


def http_request(port, method, path, headers=None, body=None, timeout=10.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return Response(resp.status, resp.getheaders(), resp.read())
    finally:
        conn.close()


_FCGI_BEGIN_REQUEST, _FCGI_END_REQUEST, _FCGI_PARAMS, _FCGI_STDIN, _FCGI_STDOUT, _FCGI_STDERR = 1, 3, 4, 5, 6, 7
_FCGI_RESPONDER = 1
_FCGI_MAX_CONTENT = 65535


def _fcgi_record(kind, content=b"", request_id=1):
    padding = -len(content) % 8
    return struct.pack(">BBHHBx", 1, kind, request_id, len(content), padding) + content + b"\0" * padding


def _fcgi_stream(kind, data):
    """A FastCGI stream: the data in records of at most 64 KiB, then the empty record that ends it."""
    chunks = [data[i:i + _FCGI_MAX_CONTENT] for i in range(0, len(data), _FCGI_MAX_CONTENT)]
    return b"".join(_fcgi_record(kind, c) for c in chunks + [b""])


def _fcgi_pair_length(n):
    return struct.pack(">B", n) if n < 128 else struct.pack(">I", n | 0x80000000)


def _fcgi_params(params):
    out = bytearray()
    for name, value in params.items():
        name, value = str(name).encode(), str(value).encode()
        out += _fcgi_pair_length(len(name)) + _fcgi_pair_length(len(value)) + name + value
    return bytes(out)


def _recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("FastCGI server closed the connection before the end of the request")
        data += chunk
    return bytes(data)


def _parse_cgi_output(stdout):
    """Splits CGI output into status, headers and body ("Status:" sets the status, 200 by default)."""
    head, sep, body = stdout.partition(b"\r\n\r\n")
    if not sep:
        head, sep, body = stdout.partition(b"\n\n")
    status, headers = 200, []
    for line in head.decode("latin-1").splitlines():
        name, _, value = line.partition(":")
        if name.lower() == "status":
            status = int(value.split()[0])
        elif name:
            headers.append((name, value.strip()))
    return status, headers, body


def fastcgi_request(address, method, path, headers=None, body=None, document_root=APP_DIR, params=None,
                    timeout=10.0):
    """Sends one request to a FastCGI responder at address ((host, port) or a socket path), the way a web
    server would, and returns its Response. The script is the path's first ".php" component (index.php
    for a path ending in "/"); what follows is PATH_INFO. params overrides or adds CGI variables."""
    url = urlsplit(path)
    uri_path = url.path or "/"
    if uri_path.endswith("/"):
        script, path_info = uri_path + "index.php", ""
    elif ".php" in uri_path:
        cut = uri_path.index(".php") + 4
        script, path_info = uri_path[:cut], uri_path[cut:]
    else:
        script, path_info = uri_path, ""
    body = body.encode() if isinstance(body, str) else (body or b"")
    headers = dict(headers or {})
    family = socket.AF_UNIX if isinstance(address, (str, Path)) else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(str(address) if family == socket.AF_UNIX else address)
        server_port = address[1] if family == socket.AF_INET else 80
        local_port = sock.getsockname()[1] if family == socket.AF_INET else 0
        cgi = {
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": "pallix-e2e",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "SERVER_NAME": "127.0.0.1",
            "SERVER_ADDR": "127.0.0.1",
            "SERVER_PORT": server_port,
            "REMOTE_ADDR": "127.0.0.1",
            "REMOTE_PORT": local_port,
            "REQUEST_SCHEME": "http",
            "REQUEST_METHOD": method,
            "REQUEST_URI": path,
            "DOCUMENT_URI": uri_path,
            "DOCUMENT_ROOT": str(document_root),
            "SCRIPT_NAME": script,
            "SCRIPT_FILENAME": f"{document_root}{script}",
            "QUERY_STRING": url.query,
            "HTTP_HOST": f"127.0.0.1:{server_port}",
        }
        if path_info:
            cgi["PATH_INFO"] = path_info
        if body or method in ("POST", "PUT", "PATCH"):
            cgi["CONTENT_LENGTH"] = len(body)
        for name, value in headers.items():
            key = name.upper().replace("-", "_")
            cgi[key if key in ("CONTENT_TYPE", "CONTENT_LENGTH") else "HTTP_" + key] = value
        cgi.update(params or {})
        begin = struct.pack(">HB5x", _FCGI_RESPONDER, 0)
        sock.sendall(_fcgi_record(_FCGI_BEGIN_REQUEST, begin) + _fcgi_stream(_FCGI_PARAMS, _fcgi_params(cgi))
                     + _fcgi_stream(_FCGI_STDIN, body))
        out, err = bytearray(), bytearray()
        while True:
            _, kind, _, length, padding = struct.unpack(">BBHHBx", _recv_exact(sock, 8))
            content = _recv_exact(sock, length + padding)[:length]
            if kind == _FCGI_STDOUT:
                out += content
            elif kind == _FCGI_STDERR:
                err += content
            elif kind == _FCGI_END_REQUEST:
                break
    status, response_headers, response_body = _parse_cgi_output(bytes(out))
    return Response(status, response_headers, response_body, bytes(err))


# --- configuration -----------------------------------------------------------------------------------------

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


# --- the servers -------------------------------------------------------------------------------------------

class PhpBuiltinServer(Server):
    """php -S (SAPI "cli-server"); workers sets PHP_CLI_SERVER_WORKERS. It stops as on Ctrl-C: SIGINT to the
    whole group, since the workers do not hear of a signal to the master."""

    sapi = "cli-server"

    def _launch(self):
        env = {"PHP_CLI_SERVER_WORKERS": str(self.workers)} if self.workers else {}
        self.php = self.spawn("php-cli-server", [PHP_BINARY, "-c", self.php_ini, "-S", f"127.0.0.1:{self.port}",
                                      "-t", self.app], env,
                              stop_signal=signal.SIGINT, stop_group=True)

    def _ready(self):
        return self.php.listens_on(self.port)


class Nginx:
    """nginx in front of a FastCGI server, everything (pid, logs, temp paths) in the server's directory."""

    def __init__(self, server, backend_port):
        self.server = server
        self.backend_port = backend_port
        self.port = free_port()

    def launch(self):
        d = self.server.dir
        error_log = d / "nginx-error.log"
        self.server.add_log(error_log)
        user = "user root root;\n" if IS_ROOT else ""
        temp = "".join(f"    {kind}_temp_path {d}/nginx-{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        params = "".join(f"            fastcgi_param {k} {v};\n" for k, v in {
            "QUERY_STRING": "$query_string", "REQUEST_METHOD": "$request_method",
            "CONTENT_TYPE": "$content_type", "CONTENT_LENGTH": "$content_length",
            "SCRIPT_NAME": "$fastcgi_script_name", "SCRIPT_FILENAME": "$document_root$fastcgi_script_name",
            "PATH_INFO": "$fastcgi_path_info", "REQUEST_URI": "$request_uri", "DOCUMENT_URI": "$document_uri",
            "DOCUMENT_ROOT": "$document_root", "SERVER_PROTOCOL": "$server_protocol",
            "REQUEST_SCHEME": "$scheme", "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": "nginx/$nginx_version", "REMOTE_ADDR": "$remote_addr",
            "REMOTE_PORT": "$remote_port", "SERVER_ADDR": "$server_addr", "SERVER_PORT": "$server_port",
            "SERVER_NAME": "$server_name"}.items())
        conf = d / "nginx.conf"
        conf.write_text(f"""daemon off;
{user}worker_processes 1;
pid {d}/nginx.pid;
error_log {error_log} warn;
events {{ worker_connections 512; }}
http {{
    access_log {d}/nginx-access.log;
{temp}    server {{
        listen 127.0.0.1:{self.port};
        server_name 127.0.0.1;
        root {self.server.app};
        index index.php;
        location ~ [^/]\\.php(/|$) {{
            fastcgi_split_path_info ^(.+?\\.php)(/.*)$;
            fastcgi_pass 127.0.0.1:{self.backend_port};
{params}        }}
    }}
}}
""")
        self.process = self.server.spawn("nginx", [NGINX_BINARY, "-p", d, "-e", error_log, "-c", conf], stop_signal=signal.SIGQUIT)

    def ready(self):
        return self.process.listens_on(self.port)


class _FastCgiServer(Server):
    """A FastCGI server on fcgi_port, reached directly with the harness's FastCGI client, or over HTTP
    through nginx when nginx=True (request() then goes to nginx; fastcgi_request() always goes direct)."""

    def __init__(self, ini=None, *, nginx=False, **kwargs):
        super().__init__(ini, **kwargs)
        self.use_nginx = nginx
        self.nginx = None
        self.fcgi_port = None

    def _launch(self):
        if self.use_nginx:
            self.nginx = Nginx(self, free_port())
            self.fcgi_port = self.nginx.backend_port
        else:
            self.fcgi_port = self.port
        self._launch_backend()
        if self.nginx:
            self.nginx.launch()
            self.port = self.nginx.port

    def _launch_backend(self):
        raise NotImplementedError

    def _ready(self):
        return self._backend_ready() and (self.nginx is None or self.nginx.ready())

    def _backend_ready(self):
        return self.backend.listens_on(self.fcgi_port)

    def fastcgi_request(self, method, path, headers=None, body=None, params=None, timeout=10.0):
        return fastcgi_request(("127.0.0.1", self.fcgi_port), method, path, headers, body, self.app, params,
                               timeout)

    def request(self, method, path, headers=None, body=None, timeout=10.0):
        if self.nginx:
            return super().request(method, path, headers, body, timeout)
        return self.fastcgi_request(method, path, headers, body, timeout=timeout)


class PhpCgiServer(_FastCgiServer):
    """php-cgi -b as a FastCGI server (SAPI "cgi-fcgi"); workers sets PHP_FCGI_CHILDREN (a manager
    process with that many children); max_requests sets PHP_FCGI_MAX_REQUESTS (0: no limit)."""

    sapi = "cgi-fcgi"

    def __init__(self, ini=None, *, max_requests=0, **kwargs):
        super().__init__(ini, **kwargs)
        self.max_requests = max_requests

    def _launch_backend(self):
        env = {"PHP_FCGI_MAX_REQUESTS": str(self.max_requests)}
        if self.workers:
            env["PHP_FCGI_CHILDREN"] = str(self.workers)
        self.backend = self.spawn("php-cgi", [PHP_CGI_BINARY, "-c", self.php_ini, "-b", f"127.0.0.1:{self.fcgi_port}"], env)


class PhpFpmServer(_FastCgiServer):
    """php-fpm with a static pool of workers (SAPI "fpm-fcgi"), behind nginx unless nginx=False.
    Stopping it is graceful (SIGQUIT to the master); reload() and graceful_stop() drive the master.
    max_requests sets pm.max_requests (0: workers are never recycled)."""

    sapi = "fpm-fcgi"
    READY = "ready to handle connections"

    def __init__(self, ini=None, *, nginx=True, workers=2, max_requests=0, **kwargs):
        super().__init__(ini, nginx=nginx, workers=workers, **kwargs)
        self.max_requests = max_requests

    @property
    def fpm_log_path(self):
        return self.dir / "php-fpm.log"

    def _launch_backend(self):
        conf = self.dir / "php-fpm.conf"
        user = "user = root\ngroup = root\n" if IS_ROOT else ""
        conf.write_text(f"""[global]
pid = {self.dir}/php-fpm.pid
error_log = {self.fpm_log_path}
log_level = debug
process_control_timeout = 10s

[e2e]
{user}listen = 127.0.0.1:{self.fcgi_port}
pm = static
pm.max_children = {self.workers}
pm.max_requests = {self.max_requests}
catch_workers_output = yes
decorate_workers_output = no
clear_env = no
""")
        self.fpm_log_path.touch()
        self.add_log(self.fpm_log_path)
        argv = [PHP_FPM_BINARY, "-F", "-y", conf, "-c", self.php_ini] + (["-R"] if IS_ROOT else [])
        self.backend = self.master = self.spawn("php-fpm", argv, stop_signal=signal.SIGQUIT)

    def _ready_count(self):
        return self.fpm_log_path.read_text(errors="replace").count(self.READY)

    def _backend_ready(self):
        return (self._ready_count() > 0 and self.master.listens_on(self.fcgi_port)
                and len(self.worker_pids()) == self.workers)

    def worker_pids(self):
        return sorted(children_of(self.master.pid))

    def reload(self, timeout=START_TIMEOUT):
        """SIGUSR2: the master re-executes itself and starts new workers; returns once they serve."""
        before = self._ready_count()
        old = set(self.worker_pids())
        self.master.signal(signal.SIGUSR2)
        deadline = time.monotonic() + timeout
        while not (self._ready_count() > before and self._backend_ready() and not old & set(self.worker_pids())):
            if not self.master.running() or time.monotonic() > deadline:
                raise RuntimeError(self.report("php-fpm did not come back from reload"))
            time.sleep(0.05)

    def graceful_stop(self, timeout=STOP_TIMEOUT):
        """SIGQUIT to the master: workers finish and shut down. Returns the master's exit status, or None
        when it had not exited within timeout (stop() then kills what is left)."""
        self.master.signal(signal.SIGQUIT)
        return self.master.wait_exit(timeout)


class ApacheModPhp(Server):
    """Apache (prefork) with mod_php (SAPI "apache2handler"); php.ini comes from PHPIniDir. workers sets
    the number of prefork children (default 2). As root the children run as www-data."""

    sapi = "apache2handler"

    def __init__(self, ini=None, *, workers=2, **kwargs):
        super().__init__(ini, workers=workers, **kwargs)

    def _launch(self):
        d = self.dir
        error_log = d / "apache-error.log"
        self.add_log(error_log)
        user = "User www-data\nGroup www-data\n" if IS_ROOT else ""
        n = self.workers
        conf = d / "httpd.conf"
        conf.write_text(f"""ServerRoot "{d}"
ServerName 127.0.0.1
Listen 127.0.0.1:{self.port}
PidFile "{d}/apache.pid"
DefaultRuntimeDir "{d}"
Mutex file:{d} default
ErrorLog "{error_log}"
LogLevel notice
LoadModule mpm_prefork_module "{APACHE_MODULES}/mod_mpm_prefork.so"
LoadModule authz_core_module "{APACHE_MODULES}/mod_authz_core.so"
LoadModule dir_module "{APACHE_MODULES}/mod_dir.so"
LoadModule php_module "{APACHE_MODULES}/libphp8.2.so"
{user}StartServers {n}
MinSpareServers 1
MaxSpareServers {n}
ServerLimit {n}
MaxRequestWorkers {n}
MaxConnectionsPerChild 0
KeepAlive Off
PHPIniDir "{d}"
DocumentRoot "{self.app}"
<Directory "{self.app}">
    AllowOverride None
    Require all granted
</Directory>
DirectoryIndex index.php
<FilesMatch "\\.php$">
    SetHandler application/x-httpd-php
</FilesMatch>
""")
        self.httpd = self.spawn("apache2", [APACHE_BINARY, "-f", conf, "-DFOREGROUND"])

    def _ready(self):
        return self.httpd.listens_on(self.port)

    RESUMED = "resuming normal operations"

    def restart(self, sig=signal.SIGUSR1, timeout=START_TIMEOUT):
        """SIGUSR1 (graceful restart) or SIGHUP (restart) to the parent: it unloads and loads its modules,
        mod_php and the extension with them, and starts new children. Returns once it has resumed."""
        error_log = self.dir / "apache-error.log"
        before = error_log.read_text(errors="replace").count(self.RESUMED)
        self.httpd.signal(sig)
        deadline = time.monotonic() + timeout
        while error_log.read_text(errors="replace").count(self.RESUMED) <= before:
            if not self.httpd.running() or time.monotonic() > deadline:
                raise RuntimeError(self.report(f"apache did not come back from signal {sig}"))
            time.sleep(0.05)


class PlainCgi(Server):
    """php-cgi run once per request, as a CGI web server runs it (SAPI "cgi-fcgi", one request per
    process). Nothing runs between requests; run() serves one. What each run writes to stderr, and how it
    ended, goes to the server's log, where the crash check reads it."""

    sapi = "cgi-fcgi"

    def _launch(self):
        self.runs_log = self.dir / "php-cgi-runs.out"
        self.runs_log.touch()
        self.add_log(self.runs_log)

    def _ready(self):
        return True

    def run(self, path, timeout=10.0):
        """Serves path (a script of the app, with its query) in a new php-cgi process; its Response."""
        url = urlsplit(path)
        env = {**os.environ, **self.env, "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET",
               "SCRIPT_FILENAME": f"{self.app}{url.path}", "SCRIPT_NAME": url.path, "REQUEST_URI": path,
               "QUERY_STRING": url.query, "SERVER_NAME": "127.0.0.1", "SERVER_PROTOCOL": "HTTP/1.1",
               "REDIRECT_STATUS": "200"}
        done = subprocess.run([PHP_CGI_BINARY, "-c", self.php_ini], env=env, capture_output=True,
                              timeout=timeout)
        with open(self.runs_log, "ab") as log:
            log.write(done.stderr)
            if done.returncode < 0:
                log.write(f"php-cgi {path} exited on signal {-done.returncode}\n".encode())
        status, headers, body = _parse_cgi_output(done.stdout)
        return Response(status, headers, body, done.stderr)


SERVERS = {cls.sapi: cls for cls in (PhpBuiltinServer, PhpCgiServer, PhpFpmServer, ApacheModPhp)}
