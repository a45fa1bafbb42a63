"""The daemon channel under faults, under php-fpm behind nginx: a daemon that is slow, failing, refusing,
silent, restarted, flooding or sending what it should not. For each: what was delivered, how often the
workers connected and logged in, how many lines the outage wrote, and how much memory a worker holds.
The log of each case is read at information level: what it writes there is what an operator sees."""

import os
import stat
import time

import pytest

import servers
from devd import LOGIN, Devd
from test_request_road import GET_REQUEST_ID, LOG_LINE, NODE, REQUEST_END, messages_by_request, wait_until
from test_server_life import serve

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

WORKERS = 2
WHOLE = ["RequestStart", "RequestEnd"]
# A worker of this pool holds some tens of MiB; a frame received whole (the oversized push is far
# larger) or a backlog that grows without bound would show well above this. The sanitizer build
# keeps freed memory in quarantine, so there a worker's size says nothing and is not checked.
WORKER_RSS_BOUND = 96 * 1024 * 1024
SIZES_MEAN_NOTHING = "ASAN_OPTIONS" in os.environ
OVERSIZED = 128 * 1024 * 1024
# Warnings and errors a worker may write for one episode of a fault, however many requests it spans.
LINES_PER_WORKER = 6
FORGED = "forged-uuid\n[2030-01-01 00:00:00] [1:1] [error] forged.cpp:1: forged line\x01\x7f"


def channel_ini(endpoint, **ini):
    return {"pallix.daemon_uri": endpoint, "pallix.log_verbosity_level": 2, "pallix.node_name": NODE, **ini}


def problem_lines(server):
    """The warning and error lines of the extension's log."""
    return [line for line in server.pallix_log().splitlines()
            if (m := LOG_LINE.match(line)) and m.group(2) in ("warning", "error")]


def worker_rss(fpm):
    """The largest resident set of the pool's workers, in bytes (0 in the sanitizer build)."""
    if SIZES_MEAN_NOTHING:
        return 0
    largest = 0
    for pid in fpm.worker_pids():
        try:
            status = open(f"/proc/{pid}/status").read()
        except OSError:
            continue
        for line in status.splitlines():
            if line.startswith("VmRSS:"):
                largest = max(largest, int(line.split()[1]) * 1024)
    return largest


def whole_requests(daemon):
    return sum(1 for seq in messages_by_request(daemon).values() if seq == WHOLE)


def settled(daemon, expected, timeout=30):
    """Waits until the daemon has every expected RequestEnd, or until their count stops growing for a
    while (what the workers could deliver is in); the number of whole requests."""
    deadline = time.monotonic() + timeout
    last, still = -1, 0
    while time.monotonic() < deadline:
        count = len(daemon.records(REQUEST_END))
        if count >= expected:
            break
        still = still + 1 if count == last else 0
        if still >= 160:  # eight seconds without progress
            break
        last = count
        time.sleep(0.05)
    return whole_requests(daemon)


def every_worker_logged(fpm, text):
    pids = {int(m.group(1)) for line in fpm.pallix_log().splitlines()
            if (m := LOG_LINE.match(line)) and m.group(3).startswith(text)}
    return len(pids) >= WORKERS


# What each fault does to the channel. delivered: the share of served requests that must reach the daemon
# whole (None: none may); max_logins and max_sessions: per worker, over the whole case; settle_on: for a
# case where nothing is delivered, the log line each worker writes once its requests were given up.
FAULTS = {
    # 300 requests, 8 at a time, come at a few hundred a second: several ID calls in flight keep up.
    "slow-200ms": dict(args=["--delay", f"{GET_REQUEST_ID}=200"], requests=300, delivered=0.9),
    # Slower than the transport's reply time-out: the connection stays, the answers are taken.
    "slow-1500ms": dict(args=["--delay", f"{GET_REQUEST_ID}=1500"], requests=60, delivered=1.0),
    "failing": dict(args=["--fail", f"{GET_REQUEST_ID}=13"], requests=300, delivered=None,
                    settle_on="RSHUTDOWN deadline reached"),
    "refusing-login": dict(args=["--fail", f"{LOGIN}=5"], requests=300, delivered=None, max_logins=12,
                           max_sessions=12, settle_on="RSHUTDOWN deadline reached"),
    "not-answering": dict(args=["--no-answer", GET_REQUEST_ID], requests=300, delivered=None,
                          settle_on="RSHUTDOWN deadline reached"),
    "flooding-pushes": dict(args=["--flood-pushes", "20000"], requests=300, delivered=1.0),
    # The worker that receives it drops that connection (and what was in it) and connects again.
    "oversized-push": dict(args=["--oversized-push", str(OVERSIZED)], requests=100, delivered=0.9, max_logins=2,
                           max_sessions=2),
    "malformed-push": dict(args=["--malformed-push", "1"], requests=100, delivered=1.0),
    "control-characters": dict(args=["--uuid", FORGED], requests=100, delivered=1.0),
}


@pytest.mark.parametrize("fault", sorted(FAULTS))
def test_channel_under_a_faulty_daemon(make_server, fault):
    case = FAULTS[fault]
    with Devd(case["args"]) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS)
        served = serve(fpm, case["requests"], concurrency=8)
        assert served == case["requests"], "PHP must serve every request whatever the daemon does"

        if case["delivered"] is None:
            wait_until(lambda: every_worker_logged(fpm, case["settle_on"]), timeout=30,
                       what=f"each worker to give up its requests ({case['settle_on']})")
            assert messages_by_request(daemon) == {}
        else:
            whole = settled(daemon, served)
            assert whole >= case["delivered"] * served, f"{whole} of {served} delivered whole"
            sequences = messages_by_request(daemon).values()
            assert all(seq == WHOLE for seq in sequences), list(sequences)

        logins = len(daemon.records(LOGIN))
        assert 1 <= logins <= case.get("max_logins", 1) * WORKERS, f"{logins} logins"
        sessions = daemon.sessions()
        assert 1 <= sessions <= case.get("max_sessions", 1) * WORKERS, f"{sessions} sessions"
        lines = problem_lines(fpm)
        assert len(lines) <= LINES_PER_WORKER * WORKERS, "\n".join(lines)
        assert worker_rss(fpm) < WORKER_RSS_BOUND

        if fault == "control-characters":
            log = fpm.pallix_log()
            assert "forged line" in log and "\\n[2030" in log
            assert not any(line.startswith("[2030") for line in log.splitlines())
            assert "\x01" not in log and "\x7f" not in log


def test_a_restarted_daemon_gets_reports_again_after_a_quiet_outage(make_server):
    port = servers.free_port()
    fpm = None
    with Devd(port=port) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS)
        assert serve(fpm, 50) == 50
        assert settled(daemon, 50) == 50
    # The outage: many requests, a few lines.
    assert serve(fpm, 1000, concurrency=8) == 1000
    wait_until(lambda: every_worker_logged(fpm, "RSHUTDOWN deadline reached"), timeout=30,
               what="the outage's requests to be given up")
    outage_lines = problem_lines(fpm)
    assert len(outage_lines) <= LINES_PER_WORKER * WORKERS, "\n".join(outage_lines)
    with Devd(port=port) as daemon:
        def reporting():
            serve(fpm, 20)
            return len(daemon.records(LOGIN)) >= WORKERS and daemon.records(REQUEST_END)
        wait_until(reporting, timeout=30, what="reporting to resume in every worker")
        # Requests served while a worker was still finding the daemon again may have lost a part.
        resumed = set(messages_by_request(daemon))
        ends_before = len(daemon.records(REQUEST_END))
        assert serve(fpm, 100, concurrency=8) == 100
        settled(daemon, 100 + ends_before)
        after = [seq for rid, seq in messages_by_request(daemon).items() if rid not in resumed]
        # Those still waiting for their ID when reporting resumed may come in part, never out of order.
        assert all(seq[0] == "RequestStart" for seq in after), after
        assert sum(seq == WHOLE for seq in after) >= 100, after
        assert len(daemon.records(LOGIN)) == WORKERS
        # The end of each episode is logged once more; nothing per request.
        assert len(problem_lines(fpm)) <= 2 * LINES_PER_WORKER * WORKERS
    assert worker_rss(fpm) < WORKER_RSS_BOUND


def test_ipc_endpoint_under_php_fpm(make_server, tmp_path):
    socket_path = tmp_path / "pallix.sock"
    with Devd(ipc_path=str(socket_path)) as daemon:
        # Only the daemon's user and group may connect.
        assert stat.S_IMODE(os.stat(socket_path).st_mode) & 0o007 == 0
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS)
        assert serve(fpm, 50) == 50
        assert settled(daemon, 50) == 50


@pytest.mark.parametrize("kind", ["fifo", "symlink"])
def test_a_log_path_that_is_not_a_regular_file_is_refused(make_server, tmp_path, kind):
    log_path = tmp_path / "pallix.log"
    target = tmp_path / "target"
    target.write_text("")
    if kind == "fifo":
        os.mkfifo(log_path)  # nobody reads it: a write would block for ever
    else:
        log_path.symlink_to(target)
    with Devd() as daemon:
        # The refusal has no log file to go to: the server's own error log shows it, once.
        fpm = make_server("fpm-fcgi", {**channel_ini(daemon.endpoint), "pallix.log_file": log_path},
                          workers=WORKERS)
        assert serve(fpm, 50) == 50
        assert settled(daemon, 50) == 50
        assert fpm.server_log().count(f"Failed to open log file {log_path}") == 1
    assert target.read_text() == ""
    if kind == "symlink":
        assert log_path.is_symlink() and os.readlink(log_path) == str(target)

