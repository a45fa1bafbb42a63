"""Real PHP servers for the end-to-end tests.

Each server runs on free loopback ports out of a fresh temporary directory that holds its generated
configuration, its php.ini (no system ini files are read), its logs and the extension's log. When PALLIX_SO
is set, every server loads that file as a zend_extension. Servers are context managers; each process runs in
a process group of its own, and stopping a server ends the whole group. A watchdog process kills what is
left should the test process itself die, so no server outlives a test run.

    with PhpFpmServer({"pallix.daemon_uri": uri}, workers=2) as fpm:
        r = fpm.request("GET", "/info.php?a=1")
        assert r.status == 200 and r.json()["sapi"] == "fpm-fcgi"

The package holds one module per server kind (builtin, php_cgi, fpm, apache) over what they share (base,
fastcgi, process, client, paths); everything a test uses is importable from here.
"""

from .apache import ApacheModPhp
from .base import START_TIMEOUT, Server, ini_line
from .builtin import PhpBuiltinServer
from .client import Response, fastcgi_request, http_request
from .fastcgi import Nginx
from .fpm import PhpFpmServer
from .paths import (APACHE_BINARY, APACHE_MODULES, APP_DIR, IS_ROOT, NGINX_BINARY, PHP_BINARY, PHP_CGI_BINARY,
                    PHP_FPM_BINARY, pallix_so)
from .php_cgi import PhpCgiServer, PlainCgi
from .process import (CRASH_SIGNALS, CRASH_SIGNS, STOP_TIMEOUT, Process, children_of, free_port,
                      group_members)

SERVERS = {cls.sapi: cls for cls in (PhpBuiltinServer, PhpCgiServer, PhpFpmServer, ApacheModPhp)}

__all__ = ["APACHE_BINARY", "APACHE_MODULES", "APP_DIR", "CRASH_SIGNALS", "CRASH_SIGNS", "IS_ROOT",
           "NGINX_BINARY", "PHP_BINARY", "PHP_CGI_BINARY", "PHP_FPM_BINARY", "SERVERS", "START_TIMEOUT",
           "STOP_TIMEOUT", "ApacheModPhp", "Nginx", "PhpBuiltinServer", "PhpCgiServer", "PhpFpmServer",
           "PlainCgi", "Process", "Response", "Server", "children_of", "fastcgi_request", "free_port",
           "group_members", "http_request", "ini_line", "pallix_so"]
