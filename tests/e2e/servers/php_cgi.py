"""php-cgi: as a FastCGI server (-b), and run once per request as a CGI web server runs it."""

import os
import subprocess
from urllib.parse import urlsplit

from .base import Server
from .client import Response, _parse_cgi_output
from .fastcgi import _FastCgiServer
from .paths import PHP_CGI_BINARY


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
