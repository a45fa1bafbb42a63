"""The channel at full load: php-fpm behind nginx, driven by wrk on loopback for a few seconds. A daemon
that answers request IDs slowly still gets the requests that fit its answers, monitoring events that
fire at every call never cost a request its start or its end (they are dropped, counted, first), and a
configuration pushed every 100 ms costs no request; the log stays a few lines however long it lasts."""

import os
import re
import shutil
import subprocess

import pytest

import servers
from devd import Devd
from test_channel_faults import WORKER_RSS_BOUND, channel_ini, problem_lines, settled, worker_rss
from test_monitor import rules_config
from test_request_road import GET_REQUEST_ID, LOG_LINE, messages_by_request, wait_until

pytestmark = [pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)"),
              pytest.mark.skipif(shutil.which("wrk") is None, reason="needs wrk")]

WORKERS = 4
DURATION = "4s"
CONNECTIONS = 16
# Each request lasts at least this long, so the pool offers at most WORKERS / PACE requests a second
# (2 000): what these tests look at is what the extension lets through of what the daemon can take,
# and a single-threaded development daemon on a busy machine takes less than a fast pool offers.
PACE_US = 2000
# Warnings and errors a worker may write over a run, however many requests it spans: each lasting state
# (events refused by the ring, events the daemon's connection cannot take) starts and ends once or twice.
LINES_PER_WORKER = 10
FAILS_OFTEN = {"rule_type": "function-error", "rule_id": 1, "rule_name": "every call", "regex_match": "^fails_often$",
               "conditions": [{"condition_id": 1, "severity": "critical"}]}


def wrk(server, path):
    """Drives the server for DURATION at its pace; the number of requests answered with 200."""
    paced = f"{path}{'&' if '?' in path else '?'}pace_us={PACE_US}"
    out = subprocess.run(["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{DURATION}", "--timeout", "5s",
                          f"http://127.0.0.1:{server.port}{paced}"], capture_output=True, text=True, timeout=60,
                         check=True).stdout
    total = int(re.search(r"(\d+) requests in", out).group(1))
    failed = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return total - (int(failed.group(1)) if failed else 0)


def whole(sequence):
    return sequence[0] == "RequestStart" and sequence[-1] == "RequestEnd" and sequence.count("RequestStart") == 1 \
        and sequence.count("RequestEnd") == 1


def test_a_slow_daemon_gets_the_requests_its_answers_fit(make_server):
    with Devd(["--delay", f"{GET_REQUEST_ID}=200"]) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS, nginx=True)
        served = wrk(fpm, "/load.php")
        delivered = settled(daemon, served, timeout=120)
        # A sanitizer build's daemon answers several times slower: it holds the bound of waiting
        # requests far longer, so the share that fits says nothing there.
        if "ASAN_OPTIONS" not in os.environ:
            assert delivered >= 0.95 * served, f"{delivered} of {served} delivered whole"
        assert all(whole(seq) for seq in messages_by_request(daemon).values())
        lines = problem_lines(fpm)
        assert len(lines) <= LINES_PER_WORKER * WORKERS, lines


def test_pushes_every_100ms_leave_every_request_whole(make_server):
    with Devd(["--push-every", "100"], config=rules_config(3, [FAILS_OFTEN])) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS, nginx=True)
        served = wrk(fpm, "/load.php")
        delivered = settled(daemon, served, timeout=120)
        if "ASAN_OPTIONS" not in os.environ:
            assert delivered >= served, f"{delivered} of {served} delivered whole"
        assert all(whole(seq) for seq in messages_by_request(daemon).values())
        # Each worker fetched configurations pushed while it served.
        fetched = {m.group(1) for line in fpm.pallix_log().splitlines()
                   if (m := LOG_LINE.match(line)) and "applying update" in m.group(3)}
        assert len(fetched) >= WORKERS, fetched
        lines = problem_lines(fpm)
        assert len(lines) <= LINES_PER_WORKER * WORKERS, lines


def test_events_at_every_call_leave_every_request_whole(make_server):
    with Devd(config=rules_config(3, [FAILS_OFTEN])) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=WORKERS, nginx=True)
        # Each worker has the rules once it has logged in.
        warm_up = []

        def first_event():
            warm_up.append(fpm.get("/load.php?calls=1").status == 200)
            return daemon.records("pallix.rpc.monitor.v1.MonitorService/Notify")

        wait_until(first_event, timeout=20, what="the first event")
        served = wrk(fpm, "/load.php?calls=500") + sum(warm_up)
        # Dropped requests never end, so this waits for the deliveries to stop, not for every end.
        settled(daemon, served, timeout=120)
        sequences = list(messages_by_request(daemon).values())
        broken = [seq for seq in sequences if not whole(seq)]
        assert not broken, broken[:5]
        # The development daemon takes far fewer events than the pool makes: the events it has not taken
        # yet hold back the next ones, never a request's own messages, so every request arrives (wrk
        # does not count those still being served when it stops). A sanitizer build of both can still
        # answer some request IDs past their deadline.
        if "ASAN_OPTIONS" not in os.environ:
            assert len(sequences) >= served, f"{len(sequences)} of {served} requests reached the daemon"
        lines = problem_lines(fpm)
        assert len(lines) <= LINES_PER_WORKER * WORKERS, lines


FEOF_FAILS = {**FAILS_OFTEN, "rule_name": "feof", "regex_match": "^feof$"}


def test_a_rule_firing_at_every_turn_of_a_read_loop_leaves_the_script_as_it_was(make_server):
    """Two million feof() calls each fire the rule: what the daemon cannot take is not built, so the
    script prints what it prints without the extension, the worker stays small and the log short."""
    with Devd(config=rules_config(3, [FEOF_FAILS])) as daemon:
        fpm = make_server("fpm-fcgi", channel_ini(daemon.endpoint), workers=1, nginx=True)
        wait_until(lambda: fpm.get("/feof_loop.php?turns=1").status == 200
                   and daemon.records("pallix.rpc.monitor.v1.MonitorService/Notify"), timeout=20,
                   what="the rule to fire")
        answer = fpm.get("/feof_loop.php", timeout=120)
        assert (answer.status, answer.text) == (200, "2000000\n")
        settled(daemon, 3, timeout=60)
        assert all(whole(seq) for seq in messages_by_request(daemon).values())
        assert worker_rss(fpm) < WORKER_RSS_BOUND
        lines = problem_lines(fpm)
        assert len(lines) <= LINES_PER_WORKER, lines
