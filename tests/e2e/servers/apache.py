"""Apache (prefork) with mod_php."""

import signal
import time

from .base import START_TIMEOUT, Server
from .paths import APACHE_BINARY, APACHE_MODULES, IS_ROOT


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
