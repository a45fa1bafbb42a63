"""Large code traces, one per request, many requests in a row under php-fpm behind nginx: the daemon stores
them far slower than the pool makes them, so each worker meets its bound on the uploads waiting for the
daemon and drops whole traces, oldest first. Every trace the daemon stores is whole, and the traces it
stored and those the workers say they dropped add up to the requests served. A worker that ends before
the daemon confirmed the traces it sent says how many: those may or may not be stored (what is still in
the connection is discarded when it closes), and only they may reach the daemon in part."""

import glob
import json
import os
import re
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import servers
from devd import Devd
from test_request_road import LOG_LINE

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

# The sanitizer build runs several times slower: fewer requests still meet the bound.
REQUESTS = 200 if "ASAN_OPTIONS" in os.environ else 1000
WORKERS = 4
CONCURRENCY = 8
# About 2 MiB of trace per request: within the daemon's message size limit, so none is cut.
PAGE = "/trace.php?dump_data=1&loop=20000"
BOUND_MET = "Code-trace uploads waiting for the Pallix daemon exceed"
DROPPED = re.compile(r"(\d+) of (\d+) code traces of this process were dropped whole before they reached the "
                     r"Pallix daemon(?:; (\d+) more were sent but not confirmed by the Pallix daemon before exit)?")
# What the daemon says when it gets a trace that is wrong whatever the worker's exit did.
DAEMON_REJECTS = ("does not match what was announced", "replaced before its uploads were complete",
                  "wait for their uploads; dropping the oldest", "says neither trace nor additional data")
# What it says of a trace that reached it in part: only one whose worker ended before it was confirmed.
DAEMON_INCOMPLETE = ("upload without its header", "left incomplete at exit")


def stored_traces(trace_dir):
    return sorted(glob.glob(os.path.join(trace_dir, "*.trace")))


def settled_traces(daemon, trace_dir, expected, timeout=120):
    """The stored traces once the daemon has taken all that came: at least expected are stored and no
    message came for a while (a trace more would show a drop counted wrongly), or nothing came for long."""
    deadline = time.monotonic() + timeout
    size, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = time.monotonic()
        if (grown := os.path.getsize(daemon.record_path)) != size:
            size, since = grown, now
        stored = stored_traces(trace_dir)
        if now - since >= (1.5 if len(stored) >= expected else 10):
            return stored
        time.sleep(0.1)
    return stored_traces(trace_dir)


def dropped_by_workers(fpm):
    """(dropped, unconfirmed, offered) summed over the exit lines of the workers' logs, and the pids that
    wrote one."""
    dropped = unconfirmed = offered = 0
    pids = []
    for line in fpm.pallix_log().splitlines():
        m = LOG_LINE.match(line)
        if m and m.group(2) == "warning" and (counts := DROPPED.fullmatch(m.group(3))):
            dropped += int(counts.group(1))
            offered += int(counts.group(2))
            unconfirmed += int(counts.group(3) or 0)
            pids.append(int(m.group(1)))
    return dropped, unconfirmed, offered, pids


def assert_whole(stem):
    """The stored files of one trace hold what its header announced, and the trace was not cut."""
    header = json.load(open(stem + ".header.json"))
    assert header.get("flags", 0) == 0, (stem, header)
    assert os.path.getsize(stem + ".trace") == header["trace_size"], (stem, header)
    assert os.path.getsize(stem + ".adddata") == header.get("add_data_size", 0), (stem, header)


def test_large_traces_in_a_row_are_stored_whole_or_dropped_whole(make_server, tmp_path):
    trace_dir = str(tmp_path / "traces")
    try:
        with Devd(["--trace-dir", trace_dir]) as daemon:
            fpm = make_server("fpm-fcgi", {"pallix.daemon_uri": daemon.endpoint,
                                           "pallix.codetracing.enable_request": 1, "pallix.codetracing.max_freq": 0,
                                           "pallix.log_verbosity_level": 2},
                              workers=WORKERS, nginx=True)
            with ThreadPoolExecutor(CONCURRENCY) as pool:
                statuses = list(pool.map(lambda _: fpm.get(PAGE, timeout=60).status, range(REQUESTS)))
            assert statuses == [200] * REQUESTS
            # Each worker ends and says what it dropped; the daemon then stores what reached it.
            assert fpm.graceful_stop() == 0, fpm.report("php-fpm did not stop")
            dropped, unconfirmed, offered, pids = dropped_by_workers(fpm)
            assert len(pids) == len(set(pids)) <= WORKERS, pids
            # Each worker that dropped some says how many it offered: all of them, when every one did.
            assert offered == REQUESTS if len(pids) == WORKERS else offered < REQUESTS, (offered, pids)
            stored = settled_traces(daemon, trace_dir, REQUESTS - dropped)
            daemon.stop()
            log = daemon.log()
        # Those sent but not confirmed may have arrived, or not.
        assert REQUESTS - dropped - unconfirmed <= len(stored) <= REQUESTS - dropped, \
            f"{len(stored)} stored, {dropped} dropped, {unconfirmed} not confirmed"
        for path in stored:
            assert_whole(path[:-len(".trace")])
        rejected = [line for line in log.splitlines() if any(text in line for text in DAEMON_REJECTS)]
        assert not rejected, rejected[:5]
        incomplete = [line for line in log.splitlines() if any(text in line for text in DAEMON_INCOMPLETE)]
        assert not incomplete or unconfirmed > 0, incomplete[:5]
        # The test means something only when the bound was met.
        assert dropped > 0 and BOUND_MET in fpm.pallix_log()
    finally:
        shutil.rmtree(trace_dir, ignore_errors=True)
