"""Apache graceful restarts under load: with the daemon up, the requests that arrive while the server restarts
wait no longer than without the extension (a new worker takes them as soon as the old ones have ended), and
what the new workers serve reaches the daemon whole."""

import signal
import threading
import time

import pytest

import servers
from devd import Devd
from test_request_road import REQUEST_END, messages_by_request, traced, wait_until

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

RESTARTS = 6
# Each request lasts a few milliseconds, as a real page does: a restart finds the old workers in the middle
# of one, and they end a little after the server has reloaded its modules.
PAGE = "<?php usleep(5000); echo PHP_SAPI, \"\\n\";\n"
# Without the extension a request that arrives during a restart here waits some tens of milliseconds at most;
# a server that replaces its workers only at its next maintenance pass makes it wait about two seconds.
SLOWEST = 0.5


def slowest_requests_across_restarts(apache, restarts, clients=4):
    """Serves requests from several clients while the server restarts gracefully again and again; the longest
    time any request took, and the number answered with an error or not at all."""
    stop = threading.Event()
    times, failed = [], []

    def client():
        while not stop.is_set():
            start = time.monotonic()
            try:
                ok = apache.get("/").status == 200
            except OSError:
                ok = False
            times.append(time.monotonic() - start)
            if not ok:
                failed.append(1)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    try:
        # Each restart finds workers that have served for a while, and a stall shows before the next one.
        for _ in range(restarts):
            time.sleep(0.5)
            apache.restart(signal.SIGUSR1)
        time.sleep(1.0)
    finally:
        stop.set()
        for t in threads:
            t.join()
    return max(times), len(failed)


@pytest.mark.parametrize("pallix", [False, True], ids=["without the extension", "with the extension"])
def test_graceful_restarts_under_load_hold_no_request_up(make_server, pallix, tmp_path):
    (tmp_path / "index.php").write_text(PAGE)
    with Devd() as daemon:
        apache = make_server("apache2handler", traced(daemon.endpoint), workers=2, pallix=pallix, app=tmp_path)
        slowest, failed = slowest_requests_across_restarts(apache, RESTARTS)
        assert failed == 0
        assert slowest < SLOWEST, f"a request took {slowest * 1000:.0f} ms across graceful restarts"
        apache.assert_no_crash()
        if pallix:
            before = len(daemon.records(REQUEST_END))
            for _ in range(5):
                assert apache.get("/").status == 200
            wait_until(lambda: len(daemon.records(REQUEST_END)) >= before + 5, what="the requests after the restarts")
            assert all(m == ["RequestStart", "RequestEnd"] for m in messages_by_request(daemon).values())
