"""php-fpm, behind nginx by default."""

import os
import signal
import time

import pytest

from .base import START_TIMEOUT
from .fastcgi import _FastCgiServer
from .paths import IS_ROOT, PHP_FPM_BINARY
from .process import STOP_TIMEOUT, children_of


class PhpFpmServer(_FastCgiServer):
    """php-fpm with a static pool of workers (SAPI "fpm-fcgi"), behind nginx unless nginx=False.
    Stopping it is graceful (SIGQUIT to the master); reload() and graceful_stop() drive the master.
    max_requests sets pm.max_requests (0: workers are never recycled)."""

    sapi = "fpm-fcgi"
    READY = "ready to handle connections"

    # Under the sanitizer's preload, php-fpm hangs loading these: libpq's TLS library starts up on the C
    # library's locale lock, which that run finds corrupted (php -S and php-cgi load them).
    NOT_UNDER_SANITIZER = {"pgsql", "pdo_pgsql"}

    def __init__(self, ini=None, *, nginx=True, workers=2, max_requests=0, **kwargs):
        super().__init__(ini, nginx=nginx, workers=workers, **kwargs)
        self.max_requests = max_requests
        if "ASAN_OPTIONS" in os.environ and self.NOT_UNDER_SANITIZER & set(self.extensions):
            pytest.skip("php-fpm cannot load pgsql under the sanitizer")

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
