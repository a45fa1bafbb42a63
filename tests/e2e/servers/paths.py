"""Where the programs the end-to-end tests start live, the sample app, and the extension under test."""

import os
from pathlib import Path

PHP_BINARY = os.environ.get("PHP_BINARY") or "/usr/bin/php8.2"
PHP_CGI_BINARY = os.environ.get("PHP_CGI_BINARY") or "/usr/bin/php-cgi8.2"
PHP_FPM_BINARY = os.environ.get("PHP_FPM_BINARY") or "/usr/sbin/php-fpm8.2"
NGINX_BINARY = os.environ.get("NGINX_BINARY") or "/usr/sbin/nginx"
APACHE_BINARY = os.environ.get("APACHE_BINARY") or "/usr/sbin/apache2"
APACHE_MODULES = Path(os.environ.get("APACHE_MODULES_DIR") or "/usr/lib/apache2/modules")

APP_DIR = Path(__file__).resolve().parent.parent / "app"
IS_ROOT = os.geteuid() == 0


def pallix_so():
    """The extension the servers load, or None when PALLIX_SO is unset."""
    return os.environ.get("PALLIX_SO") or None
