"""The stand-ins of the oci8 and sqlsrv extensions (tests/standins), built into the build tree for the
tests only, and the app that drives them (app_standins).

    make_server("fpm-fcgi", ini, extensions=standins.EXTENSIONS, app=standins.APP_DIR)
"""

import os
from pathlib import Path

BUILD_DIR = Path(os.environ.get("PALLIX_BUILD_DIR", "build"))
OCI8 = BUILD_DIR / "tests" / "standins" / "oci8.so"
SQLSRV = BUILD_DIR / "tests" / "standins" / "sqlsrv.so"
EXTENSIONS = (str(OCI8), str(SQLSRV))
APP_DIR = Path(__file__).resolve().parent / "app_standins"


def built():
    return OCI8.exists() and SQLSRV.exists()
