"""Server life: workers that are recycled, reloaded and stopped end cleanly (the harness fails a test on any
process that died badly), Apache restarts unload and load the extension in a living parent, and processes
that end report their requests whole, with the daemon up, down or restarted."""

import os
import signal
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import servers
from devd import Devd
from test_request_road import REQUEST_END, messages_by_request, traced, wait_until

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

WHOLE = ["RequestStart", "RequestEnd"]


class Daemon:
    """The daemon of one test in one of three lives: "up" throughout, "down" throughout, or "restarted"
    (stopped and started again on its port in the middle of the test, by restart())."""

    def __init__(self, life):
        self.life = life
        self.port = servers.free_port()
        self.endpoint = f"tcp://127.0.0.1:{self.port}"
        self.current = None

    def __enter__(self):
        if self.life != "down":
            self.current = Devd(port=self.port).start()
        return self

    def __exit__(self, *exc):
        if self.current:
            self.current.stop()

    def restarted(self, server=None):
        """Restarts a "restarted" daemon with an empty record and says so; False for the others. With a
        server, returns once the server reports again (it serves requests until one is recorded)."""
        if self.life != "restarted":
            return False
        self.current.stop()
        self.current = Devd(port=self.port).start()
        if server:
            wait_until(lambda: server.get("/").status == 200 and self.current.records(REQUEST_END),
                       timeout=15, what="reporting to resume")
        return True

    def check_reports(self, served, processes_outlive_restart=True):
        """Every request the running daemon recorded is whole, and each served request that it could have
        seen is reported. A process that outlived the daemon's restart drops what it queued until it has
        noticed the daemon back (a daemon that just failed is not waited for at exit): of those, reporting
        has resumed."""
        if self.current is None:
            return
        if self.life == "restarted" and processes_outlive_restart:
            # The new daemon numbers requests from 1 again: a message in flight across the restart may
            # join a request ID of its own. What counts is that whole requests arrive again.
            assert WHOLE in messages_by_request(self.current).values()
            return
        wait_until(lambda: len(self.current.records(REQUEST_END)) >= served, timeout=15,
                   what=f"{served} requests reported")
        assert list(messages_by_request(self.current).values()) == [WHOLE] * served


def serve(server, count, concurrency=4, path="/"):
    """count requests, concurrency at a time; the number answered with 200."""
    def one(_):
        try:
            return server.get(path).status == 200
        except OSError:
            return False
    with ThreadPoolExecutor(concurrency) as pool:
        return sum(pool.map(one, range(count)))


@pytest.fixture(params=["up", "down", "restarted"])
def daemon(request):
    with Daemon(request.param) as d:
        yield d


def test_fpm_recycled_reloaded_and_stopped_reports_every_request(make_server, daemon):
    fpm = make_server("fpm-fcgi", traced(daemon.endpoint), workers=3, max_requests=2)
    served = serve(fpm, 60)
    fpm.reload()
    served += serve(fpm, 30)
    assert served == 90
    if daemon.restarted(fpm):
        served = serve(fpm, 30)
        assert served == 30
    assert fpm.graceful_stop() == 0
    fpm.assert_no_crash()
    daemon.check_reports(served)


@pytest.mark.parametrize("sapi, options", [
    ("cgi-fcgi", {"workers": 2, "max_requests": 3}),  # FastCGI children recycled every 3 requests
    ("cli-server", {"workers": 3}),                    # php -S workers, stopped as on Ctrl-C
])
def test_worker_processes_report_every_request(make_server, daemon, sapi, options):
    server = make_server(sapi, traced(daemon.endpoint), **options)
    concurrency = options["workers"]
    assert serve(server, 24, concurrency) == 24
    if daemon.restarted(server):
        assert serve(server, 24, concurrency) == 24
    server.stop()
    daemon.check_reports(24)


def test_plain_cgi_runs_are_each_reported_whole(make_server, daemon):
    cgi = make_server(servers.PlainCgi, traced(daemon.endpoint))

    def run_ten():
        for _ in range(10):
            r = cgi.run("/index.php")
            assert (r.status, r.text) == (200, "cgi-fcgi\n"), r

    run_ten()
    if daemon.restarted():
        run_ten()
    cgi.assert_no_crash()
    daemon.check_reports(10, processes_outlive_restart=False)


@pytest.mark.parametrize("daemon", ["up"], indirect=True)
def test_apache_restarts_under_load_keep_the_parent(make_server, daemon):
    apache = make_server("apache2handler", traced(daemon.endpoint), workers=3)
    parent = apache.httpd.pid
    stop = threading.Event()
    answered = []

    def load():
        while not stop.is_set():
            answered.append(serve(apache, 4, concurrency=2))

    loader = threading.Thread(target=load)
    loader.start()
    try:
        for sig in (signal.SIGUSR1, signal.SIGHUP, signal.SIGUSR1, signal.SIGHUP):
            wait_until(lambda: sum(answered) >= 8, what="load")
            answered.clear()
            apache.restart(sig)
            assert apache.get("/").text == "apache2handler\n"
    finally:
        stop.set()
        loader.join()
    assert apache.httpd.running() and apache.httpd.pid == parent
    apache.assert_no_crash()
    # Whatever the restarts cut short, the requests served after them are reported whole.
    before = len(daemon.current.records(REQUEST_END))
    assert serve(apache, 10, concurrency=1) == 10
    wait_until(lambda: len(daemon.current.records(REQUEST_END)) >= before + 10, what="the last requests")


FORK_APP = r"""<?php
// Forks inside a traced request. Under php -S the child goes on as one more server process: its
// copy of this request ends, it serves requests of its own and ends with the server. The answer is
// complete before the fork, as both processes share the connection.
echo "forked\n";
flush();
pcntl_fork();
"""


# The sanitizer's allocator takes no lock around fork: a child forked while another thread of the
# server (the queue's worker, the transport's I/O) is inside malloc waits on that lock forever.
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="fork beside running threads is not sound under the sanitizer")
@pytest.mark.parametrize("daemon", ["up"], indirect=True)
def test_a_process_forked_in_a_request_leaves_what_it_inherited_alone(make_server, daemon, tmp_path):
    (tmp_path / "index.php").write_text(FORK_APP)
    php = make_server("cli-server", traced(daemon.endpoint), app=tmp_path)
    for _ in range(4):
        assert php.get("/").text == "forked\n"
    # Each request reported whole, once, by the process that began it: the forked copies, which end
    # with the server, add nothing.
    daemon.check_reports(4)
    php.stop()
    daemon.check_reports(4)
