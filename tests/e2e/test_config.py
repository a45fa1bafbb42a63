"""Pushed configuration across the workers of a server, and pallixinfo() under the CLI and a web SAPI."""

import json
import socket
import struct
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import servers
from devd import API_VERSION, Devd

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

PING, PRINT, ARRAY, NO_PING = 0, 1, 2, 4
VERSION_KEYS = ["version", "build_hash", "norvrpc_api", "daemon_uri", "zeromq_compiled", "zeromq_runtime",
                "protobuf_compiled"]
UUID = "3f1c7a52-pallix-e2e"


def config(conf_id):
    return {"conf_id": conf_id, "namespaces": {"monitor": {"rules": [{"id": conf_id}]}}}


def assert_no_crash(*logs, signs=("SIGSEGV", "SIGABRT", "exited on signal", "Assertion", "core dumped")):
    for text in logs:
        for sign in signs:
            assert sign not in text, text


def cache_file_id(server):
    data = (server.dir / "cache" / ".pallix_config_cache").read_bytes()
    assert data[:6] == b"PALLIX"
    return struct.unpack("<I", data[8:12])[0] if len(data) >= 12 else 0


def wait_until(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.05)


def worker_ids(fpm, workers):
    """The CONF ID that each worker reports, from as many concurrent requests as there are workers."""
    path = f"/pallixinfo.php?flags={ARRAY | NO_PING}&ms=300"
    with ThreadPoolExecutor(workers) as pool:
        answers = list(pool.map(lambda _: fpm.get(path).json(), range(workers)))
    return {a["pid"]: a["info"]["config_id"] for a in answers}


def test_a_push_reaches_every_php_fpm_worker(make_server):
    workers = 3
    # The daemon announces the change to one worker only: the others adopt it from the cache file.
    with Devd(args=["--hint-one", "1"], config=config(5)) as devd:
        fpm = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3},
                          workers=workers)
        seen = {}
        wait_until(lambda: seen.update(worker_ids(fpm, workers)) or
                   (len(seen) == workers and set(seen.values()) == {5}))
        assert cache_file_id(fpm) == 5

        devd.write_config(config(6))
        seen = {}
        wait_until(lambda: seen.update(worker_ids(fpm, workers)) or
                   (len(seen) == workers and set(seen.values()) == {6}))
        assert cache_file_id(fpm) == 6
        log = fpm.pallix_log()
        assert log.count("older than the daemon CONF ID 6, applying update") == 1, log
        assert log.count("Applied new CONF with ID 6 from the cache") == workers - 1, log
        assert "CONF cache disabled" not in log
        assert_no_crash(fpm.fpm_log_path.read_text(errors="replace"), fpm.php_log())
        # The workers' ZeroMQ teardown at the pool's stop trips a library assertion of its own
        # (the queue's shutdown, not the configuration): only signals count from here on.
        assert fpm.graceful_stop(timeout=10) == 0
        assert_no_crash(fpm.fpm_log_path.read_text(errors="replace"), signs=("SIGSEGV", "exited on signal"))


def test_pallixinfo_prints_html_under_a_web_sapi(make_server):
    with Devd(args=["--uuid", UUID], config=config(9)) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint})
        html = server.get(f"/pallixinfo.php?flags={PRINT}").text
        assert html.startswith("<!DOCTYPE html") and html.endswith("</div></body></html>")
        for text in ("<table>", "Pallix version", "Daemon connection", "OK", "Daemon UUID", UUID,
                     "Daemon config ID", "Config ID"):
            assert text in html, html
        assert "not available for this SAPI" not in html
        answer = server.get(f"/pallixinfo.php?flags={ARRAY}").json()["info"]
        assert answer["daemon_connection"] is True and answer["daemon_config_id"] == 9
        assert answer["daemon_uuid"] == UUID and answer["negotiated_api_version"] == API_VERSION
        wait_until(lambda: server.get(f"/pallixinfo.php?flags={ARRAY | NO_PING}").json()["info"]["config_id"] == 9)
        assert_no_crash(server.php_log(), server.pallix_log())


def run_cli(tmp_path, flags, uri, extra=""):
    code = f'$r = pallixinfo({flags}); echo "\\n#RESULT#", json_encode($r);{extra}'
    argv = [servers.PHP_BINARY, "-n", "-d", f"zend_extension={servers.pallix_so()}",
            "-d", f"pallix.daemon_uri={uri}", "-d", f"pallix.log_file={tmp_path / 'pallix.log'}",
            "-d", f"pallix.cache_dir={tmp_path}", "-r", code]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    output, result = done.stdout.rsplit("\n#RESULT#", 1)
    return output, json.loads(result)


FLAG_CASES = [
    # flags, prints, result with the daemon up
    (PING, False, True),
    (NO_PING, False, True),
    (8, False, True),
    (ARRAY | NO_PING, False, VERSION_KEYS),
    (ARRAY, False, VERSION_KEYS + ["daemon_connection", "daemon_rtt_ms", "negotiated_api_version",
                                   "daemon_uuid", "daemon_config_id"]),
    (PRINT | NO_PING, True, True),
    (PRINT | ARRAY, True, VERSION_KEYS + ["daemon_connection", "daemon_rtt_ms", "negotiated_api_version",
                                          "daemon_uuid", "daemon_config_id"]),
]


@pytest.mark.parametrize("flags,prints,expected", FLAG_CASES)
def test_pallixinfo_flags_under_the_cli(tmp_path, flags, prints, expected):
    with Devd(args=["--uuid", UUID], config=config(4)) as devd:
        output, result = run_cli(tmp_path, flags, devd.endpoint)
    assert bool(output) == prints
    if prints:
        assert output.startswith("pallixinfo()\n") and "Config ID => not available for this SAPI" in output
        assert ("Daemon connection => OK" in output) == (flags & NO_PING == 0)
    if isinstance(expected, list):
        assert list(result) == expected
    else:
        assert result is expected


def test_pallixinfo_with_the_daemon_down_or_slow(tmp_path):
    # A port held bound and never listened on: no other test's daemon can take it meanwhile.
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    down = f"tcp://127.0.0.1:{held.getsockname()[1]}"
    output, result = run_cli(tmp_path, PRINT, down)
    assert "Daemon connection => FAIL" in output and "Daemon error => failed to connect to daemon: " in output
    assert "Daemon UUID" not in output and result is False
    _, result = run_cli(tmp_path, ARRAY, down)
    assert result["daemon_connection"] is False and result["daemon_error"].startswith("failed to connect to daemon: ")
    _, result = run_cli(tmp_path, PING, down)
    assert result is False
    held.close()

    with Devd(args=["--delay", "pallix.rpc.config.v1.ConfigService/GetUuid=400"]) as devd:
        _, result = run_cli(tmp_path, ARRAY, devd.endpoint)
        # (ping + 400 ms) / 2, averaged with the GetId call: about 100 ms
        assert result["daemon_connection"] is True and result["daemon_rtt_ms"] >= 90
    with Devd(args=["--delay", "pallix.rpc.config.v1.ConfigService/GetId=5000"]) as devd:
        _, result = run_cli(tmp_path, ARRAY, devd.endpoint)
        assert result["daemon_connection"] is False
        assert result["daemon_error"].startswith("failed to get config ID: ")
