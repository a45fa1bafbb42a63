"""`make install` and `make uninstall` into a scratch DESTDIR, and the installed module loaded the way Debian's
PHP reads its conf.d (a link to mods-available/pallix.ini, as phpenmod makes it)."""

import os
import pwd
import re
import subprocess
from pathlib import Path

import pytest

import servers
from devd import Devd

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ["PALLIX_BUILD_DIR"])
PHP = os.environ.get("PHP_BINARY", "php")
PHP_CONFIG = "php-config"


def php_config(flag):
    return subprocess.run([PHP_CONFIG, flag], capture_output=True, text=True, check=True).stdout.strip()


EXTENSION_DIR = php_config("--extension-dir")
MODS_DIR = f"/etc/php/{'.'.join(php_config('--version').split('.')[:2])}/mods-available"
CACHE_DIR = "/opt/norv/norvphp/var/cache"


def make(target, destdir, **env):
    return subprocess.run(["make", "-s", "-C", str(ROOT), target, f"BUILD={BUILD}"],
                          env={**os.environ, "DESTDIR": str(destdir), "PREFIX": "/usr/local", **env},
                          capture_output=True, text=True, check=True)


def tree(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*"))


@pytest.fixture
def installed(tmp_path):
    destdir = tmp_path / "root"
    destdir.mkdir()
    make("install", destdir)
    return destdir


def registered_settings():
    """Every pallix.* setting the module registers, with its default."""
    script = 'foreach (ini_get_all("pallix") as $k => $v) echo $k, "=", $v["global_value"], "\\n";'
    out = subprocess.run([PHP, "-n", "-d", f"zend_extension={BUILD / 'pallix.so'}", "-r", script],
                         capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def test_install_puts_each_file_in_its_place(installed):
    expected = {
        f"{EXTENSION_DIR}/pallix.so": 0o644,
        f"{MODS_DIR}/pallix.ini": 0o644,
        "/usr/local/bin/pallix-devd": 0o755,
        "/usr/local/bin/pallix-trace": 0o755,
    }
    for path, mode in expected.items():
        st = (installed / path.lstrip("/")).stat()
        assert (path, st.st_mode & 0o777) == (path, mode)
    assert (installed / EXTENSION_DIR.lstrip("/") / "pallix.so").read_bytes() == (BUILD / "pallix.so").read_bytes()

    cache = (installed / CACHE_DIR.lstrip("/")).stat()
    assert cache.st_mode & 0o777 == 0o755
    if os.geteuid() == 0:
        assert pwd.getpwuid(cache.st_uid).pw_name == "www-data"


def test_the_ini_file_loads_the_module_and_lists_every_setting_at_its_default(installed):
    text = (installed / MODS_DIR.lstrip("/") / "pallix.ini").read_text()
    lines = text.splitlines()
    assert "zend_extension=pallix.so" in lines
    assert "; priority=20" in lines
    listed = dict(re.findall(r"^;(pallix\.[\w.]+) =(?: (.*))?$", text, re.M))
    assert listed == registered_settings()
    # One line on what it does stands above each setting.
    for i, line in enumerate(lines):
        if line.startswith(";pallix."):
            assert lines[i - 1].startswith("; ") and not lines[i - 1].startswith(";pallix."), line


def test_uninstall_takes_back_exactly_what_install_put(tmp_path):
    destdir = tmp_path / "root"
    etc = (destdir / MODS_DIR.lstrip("/")).parent
    # Something of the operator's in a folder the install also uses stays, with its folders; so do the
    # folders of the engine's own packaging that phpenmod writes into.
    other = etc / "mods-available" / "other.ini"
    other.parent.mkdir(parents=True)
    other.write_text("extension=other.so\n")
    conf_ds = [etc / sapi / "conf.d" for sapi in ("cli", "fpm")]
    state = destdir / "var/lib/php/modules" / MODS_DIR.split("/")[3] / "cli" / "enabled_by_admin"
    for folder in (*conf_ds, state):
        folder.mkdir(parents=True)
    before = tree(destdir)

    make("install", destdir)
    # The extension's own files in the cache directory go with it.
    (destdir / CACHE_DIR.lstrip("/") / ".pallix_config_cache").write_text("cache")
    make("install", destdir)  # again: an install over an install keeps one manifest
    # What phpenmod leaves for the module: a link in each SAPI's conf.d and its record of the choice.
    for conf_d in conf_ds:
        (conf_d / "20-pallix.ini").symlink_to(f"{MODS_DIR}/pallix.ini")
    (state / "pallix").touch()
    make("uninstall", destdir)
    assert tree(destdir) == before
    assert other.read_text() == "extension=other.so\n"


def test_an_existing_cache_directory_is_left_as_it_is(tmp_path):
    destdir = tmp_path / "root"
    cache = destdir / CACHE_DIR.lstrip("/")
    cache.mkdir(parents=True, mode=0o700)
    make("install", destdir)
    assert cache.stat().st_mode & 0o777 == 0o700
    make("uninstall", destdir)
    assert cache.is_dir()


def conf_d_with_link(installed, tmp_path):
    """A scan directory as phpenmod leaves it: 20-pallix.ini linking to mods-available."""
    conf_d = tmp_path / "conf.d"
    conf_d.mkdir()
    (conf_d / "20-pallix.ini").symlink_to(installed / MODS_DIR.lstrip("/") / "pallix.ini")
    return conf_d


def test_fpm_lists_the_installed_module(installed, tmp_path):
    conf_d = conf_d_with_link(installed, tmp_path)
    php_ini = tmp_path / "php.ini"
    php_ini.write_text(f'extension_dir = "{installed / EXTENSION_DIR.lstrip("/")}"\n')
    out = subprocess.run([os.environ.get("PHP_FPM_BINARY", "php-fpm8.2"), "-c", str(php_ini), "-m"],
                         env={**os.environ, "PHP_INI_SCAN_DIR": str(conf_d)},
                         capture_output=True, text=True, check=True).stdout
    php_modules, zend_modules = out.split("[Zend Modules]")
    assert "Pallix" in php_modules.splitlines() and "Pallix" in zend_modules.splitlines()


def test_fpm_reports_through_the_installed_module(installed, tmp_path, make_server):
    conf_d = conf_d_with_link(installed, tmp_path)
    with Devd() as daemon:
        fpm = make_server("fpm-fcgi", {
            "extension_dir": installed / EXTENSION_DIR.lstrip("/"),
            "pallix.daemon_uri": daemon.endpoint,
        }, pallix=False, env={"PHP_INI_SCAN_DIR": str(conf_d)})
        assert fpm.get("/info.php").json()["pallix"] is True
        daemon.wait_for(lambda r: (r["method"] or "").endswith("RequestStart"))
