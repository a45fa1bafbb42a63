"""php -S."""

import signal

from .base import Server
from .paths import PHP_BINARY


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
