"""The road of every traced request to the daemon, under real servers: RequestStart first, RequestEnd last, in
order under the request ID the daemon assigned, without the request ever waiting for the daemon."""

import json
import re
import subprocess
import time
from collections import defaultdict

import pytest

import servers
from devd import LOGIN, Devd

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

PHP_SERVICE = "pallix.rpc.php.v1.PhpService/"
GET_REQUEST_ID = PHP_SERVICE + "GetRequestId"
REQUEST_END = PHP_SERVICE + "RequestEnd"
NODE = "e2e-node"
# Well under the transport's time-outs: a request that waited for the daemon would take longer.
FAST = 0.5
LOG_LINE = re.compile(r"^\[[^]]*\] \[(\d+):\d+\] \[(\w+)\] [^ ]*: (.*)$")


def traced(daemon_uri, **ini):
    return {"pallix.daemon_uri": daemon_uri, "pallix.log_verbosity_level": 3, "pallix.node_name": NODE, **ini}


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def log_messages(server, pid=None):
    """(pid, message) of every line of the extension's log."""
    found = []
    for line in server.pallix_log().splitlines():
        m = LOG_LINE.match(line)
        if m and (pid is None or int(m.group(1)) == pid):
            found.append((int(m.group(1)), m.group(3)))
    return found


def count_log(server, text):
    return sum(1 for _, message in log_messages(server) if message.startswith(text))


def tokens_by_process(server):
    """The local request tokens each PHP process gave its requests, in order."""
    tokens = defaultdict(list)
    for pid, message in log_messages(server):
        m = re.fullmatch(r"Sending RINIT for local request token (\d+)", message)
        if m:
            tokens[pid].append(int(m.group(1)))
    return dict(tokens)


def messages_by_request(daemon):
    """The PhpService messages of each daemon request ID, short method names in arrival order."""
    by_id = defaultdict(list)
    for record in daemon.records():
        if "request_id" in record and (record["method"] or "").startswith(PHP_SERVICE):
            by_id[record["request_id"]].append(record["method"][len(PHP_SERVICE):])
    return dict(by_id)


def timed(server, method, path):
    started = time.monotonic()
    response = server.request(method, path)
    elapsed = time.monotonic() - started
    assert response.status == 200, response
    return elapsed


@pytest.fixture(scope="module")
def engine_version():
    code = "echo json_encode([PHP_MAJOR_VERSION, PHP_MINOR_VERSION, PHP_RELEASE_VERSION]);"
    major, minor, patch = json.loads(subprocess.check_output([servers.PHP_BINARY, "-n", "-r", code]))
    return {"major": major, "minor": minor, "patch": patch}


@pytest.fixture
def daemon():
    with Devd() as d:
        yield d


def test_every_request_is_announced_in_order_once_per_process(make_server, sapi, daemon, engine_version):
    server = make_server(sapi, traced(daemon.endpoint), workers=2)
    pids = {server.get("/info.php").json()["pid"] for _ in range(6)}
    for method in ("HEAD", "OPTIONS"):
        assert server.request(method, "/headers.php").status == 200
    daemon.wait_for(lambda r: r["method"] == REQUEST_END, count=8)

    # No feature reports on these requests: each gives exactly RequestStart and RequestEnd (HEAD and
    # OPTIONS included), under a request ID of its own.
    assert list(messages_by_request(daemon).values()) == [["RequestStart", "RequestEnd"]] * 8

    # Every PHP process numbers its own requests from 1 and logs in once.
    tokens = tokens_by_process(server)
    assert pids <= set(tokens)
    assert all(seq == list(range(1, len(seq) + 1)) for seq in tokens.values()), tokens
    logins = daemon.records(LOGIN)
    assert len(logins) == len(tokens)
    for login in logins:
        assert login["message"]["extension_version"] == {"major": 3}
        assert login["message"]["php_version"] == {k: v for k, v in engine_version.items() if v}
        assert login["message"]["node_name"] == NODE


def test_late_request_ids_hold_the_messages_in_order(make_server):
    with Devd(["--delay", f"{GET_REQUEST_ID}=400"]) as daemon:
        server = make_server("cli-server", traced(daemon.endpoint))
        assert max(timed(server, "GET", "/") for _ in range(3)) < FAST
        daemon.wait_for(lambda r: r["method"] == REQUEST_END, count=3, timeout=15)
        assert list(messages_by_request(daemon).values()) == [["RequestStart", "RequestEnd"]] * 3
        assert count_log(server, "RSHUTDOWN deadline reached") == 0


def test_request_without_an_id_after_five_seconds_is_dropped(make_server):
    with Devd(["--delay", f"{GET_REQUEST_ID}=8000"]) as daemon:
        server = make_server("cli-server", traced(daemon.endpoint))
        assert timed(server, "GET", "/") < FAST
        wait_until(lambda: count_log(server, "RSHUTDOWN deadline reached; dropping PHP request with token 1"),
                   timeout=10, what="the RequestEnd deadline")
        assert messages_by_request(daemon) == {}


def test_php_serves_at_full_speed_whatever_the_daemon_does(make_server):
    port = servers.free_port()
    server = make_server("cli-server", traced(f"tcp://127.0.0.1:{port}"))

    def serve_until(reported, what):
        """Serves requests, each fast, until reported() holds."""
        deadline = time.monotonic() + 15
        while True:
            assert timed(server, "GET", "/") < FAST
            if reported():
                return
            assert time.monotonic() < deadline, f"timed out waiting for {what}"
            time.sleep(0.2)

    # Down from the start: one warning however many requests wait.
    serve_until(lambda: count_log(server, "Failed to connect to the Pallix daemon"), "the first warning")
    for _ in range(5):
        assert timed(server, "GET", "/") < FAST

    # Up: reporting starts.
    with Devd(port=port) as daemon:
        serve_until(lambda: daemon.records(REQUEST_END), "reporting")
    # Down again: the lost connection is noted once, then one new warning.
    serve_until(lambda: count_log(server, "Lost connection to the Pallix daemon"), "the lost connection")
    serve_until(lambda: count_log(server, "Failed to connect to the Pallix daemon") == 2, "the second warning")
    # Back: reporting resumes. Counted before the daemon stops again, which is a new episode.
    with Devd(port=port) as daemon:
        serve_until(lambda: daemon.records(REQUEST_END), "reporting after the restart")
        assert count_log(server, "Failed to connect to the Pallix daemon") == 2
        assert count_log(server, "Lost connection to the Pallix daemon") == 1


def test_fpm_reload_and_stop_with_messages_queued(make_server):
    # The daemon never hands out request IDs, so every message stays queued in the workers.
    with Devd(["--no-answer", GET_REQUEST_ID]) as daemon:
        fpm = make_server("fpm-fcgi", traced(daemon.endpoint), workers=2)
        for _ in range(6):
            assert timed(fpm, "GET", "/") < FAST
        fpm.reload()
        for _ in range(6):
            assert timed(fpm, "GET", "/") < FAST
        started = time.monotonic()
        assert fpm.graceful_stop(timeout=10) == 0
        assert time.monotonic() - started < 5
        fpm_log = fpm.fpm_log_path.read_text(errors="replace")
        assert "SIGSEGV" not in fpm_log and "exited on signal" not in fpm_log, fpm_log


SESSION_APP = r"""<?php
// A user save handler: the session extension writes the session after the extension's RSHUTDOWN.
class Store implements SessionHandlerInterface {
    public function open($path, $name): bool { return true; }
    public function close(): bool { return true; }
    public function read($id): string|false { return ''; }
    public function write($id, $data): bool {
        file_put_contents(__DIR__ . '/late.json', json_encode([
            'custom_event' => monitor_custom_event('late', 'after the request ended'),
            'codetracing_event' => norv_codetracing_event('late'),
        ]));
        return true;
    }
    public function destroy($id): bool { return true; }
    public function gc($max): int|false { return 0; }
}
session_set_save_handler(new Store(), false);
session_start();
$_SESSION['n'] = 1;
echo "ok\n";
"""


def test_session_writes_after_request_end_stay_quiet(make_server, daemon, tmp_path):
    (tmp_path / "index.php").write_text(SESSION_APP)
    tmp_path.chmod(0o777)
    server = make_server("cli-server", traced(daemon.endpoint, **{"session.save_path": tmp_path}), app=tmp_path)
    assert server.get("/").text == "ok\n"
    daemon.wait_for(lambda r: r["method"] == REQUEST_END)
    late = server.app / "late.json"
    wait_until(late.exists, what="the session write")
    assert json.loads(late.read_text()) == {"custom_event": False, "codetracing_event": None}
    time.sleep(0.3)  # anything sent late would follow RequestEnd on the same connection
    assert list(messages_by_request(daemon).values()) == [["RequestStart", "RequestEnd"]]
    assert count_log(server, "No Monitoring Custom Event") == 0
    assert not [m for _, m in log_messages(server) if "dropping the request" in m]
