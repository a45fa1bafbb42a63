"""Error-level lines with pallix.use_php_error_log=1 that a request's start-up logs: a document pushed by the
daemon that does not load. They reach the PHP error log as fatal errors that end nothing: every page is
served whole with its own status, each process reports a document once, and a process that serves one
request exits at once."""

import os
import subprocess

import pytest

import servers
from devd import Devd
from test_channel_faults import channel_ini, settled
from test_config import cache_file_id, wait_until
from test_server_life import serve

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

CONF_ID = 5
WORKERS = 2
BAD_DOCUMENTS = {
    "rules not JSON": ("monitor", "rules", "[{\"rule_type\": ", "Invalid monitoring rules JSON document"),
    "rules not a list": ("monitor", "rules", "{\"rule_type\": \"custom\"}",
                         "Invalid monitoring rules JSON document; expected a JSON array"),
    "functions not JSON": ("codetracing", "functions", "[\"strlen\"", "Invalid codetracing.functions JSON document"),
}


def bad_config(case):
    name_space, key, text, _ = BAD_DOCUMENTS[case]
    return {"conf_id": CONF_ID, "namespaces": {name_space: {key: {"type": "json", "value": text}}}}


def fatal_line(message):
    return f"Fatal error: Pallix: {message}"


def logged_count(server, message):
    return server.php_log().count(f"PHP Fatal error:  Pallix: {message} in ")


def run_one_request(server):
    """php-cgi as a plain CGI program with the server's settings: one request, then the process ends."""
    script = server.app / "index.php"
    # The test's environment carries what a sanitizer build needs in every process.
    env = {**os.environ, "PHP_INI_SCAN_DIR": "", "REDIRECT_STATUS": "200",
           "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "SCRIPT_FILENAME": str(script),
           "SCRIPT_NAME": "/index.php", "REQUEST_URI": "/index.php", "SERVER_NAME": "localhost"}
    return subprocess.run([servers.PHP_CGI_BINARY, "-c", server.php_ini], env=env, capture_output=True,
                          timeout=30)


@pytest.mark.parametrize("case", sorted(BAD_DOCUMENTS))
@pytest.mark.parametrize("sapi", ["cgi-fcgi", "fpm-fcgi"])
def test_a_document_that_does_not_load_ends_no_request(make_server, sapi, case):
    message = BAD_DOCUMENTS[case][3]
    # Shown in the page under php-fpm, only logged under php-cgi (where the engine would answer 500).
    display = sapi == "fpm-fcgi"
    with Devd(config=bad_config(case)) as daemon:
        server = make_server(sapi, channel_ini(daemon.endpoint, **{
            "pallix.use_php_error_log": True, "display_errors": display}), workers=WORKERS)
        pages = []

        def reported():
            pages.append(server.get("/index.php"))
            return message in server.php_log()
        wait_until(reported)
        assert serve(server, 20, path="/index.php") == 20
        pages += [server.get("/index.php") for _ in range(WORKERS)]

        for page in pages:
            # Whole, with its own status, and the message (if shown) in the body after the headers.
            assert page.status == 200, page.text
            assert page.text.endswith(f"{sapi}\n"), page.text
            assert "Content-type" not in page.text
        shown = sum(fatal_line(message) in page.text for page in pages)
        assert shown >= 1 if display else shown == 0
        # Once per process for one configuration, however many requests it serves.
        logged = logged_count(server, message)
        assert 1 <= logged <= WORKERS, server.php_log()
        assert server.pallix_log().count(f": {message}\n") == logged
        # The requests are still traced and reported.
        assert settled(daemon, len(pages) + 20) == len(pages) + 20

        # A process that serves one request and ends: it finds the document in the cache file.
        assert cache_file_id(server) == CONF_ID
        done = run_one_request(server)
        assert done.returncode == 0, done
        headers, _, body = done.stdout.decode(errors="replace").partition("\r\n\r\n")
        assert "Content-type" in headers and "Status" not in headers, done
        assert body.endswith("cgi-fcgi\n"), done
        assert logged_count(server, message) == logged + 1


STATUS_SCRIPT = """<?php
$status = file_get_contents('/proc/self/status');
foreach (['VmSize', 'Threads', 'SigBlk'] as $field) {
    preg_match("/^$field:\\\\s+(\\\\S+)/m", $status, $m);
    echo "$field $m[1]\\n";
}
"""
# Large thread stacks (the default stack size follows the stack limit) and one malloc arena make the
# worker's stack the one allocation that a limit of the address space can refuse alone.
STACK_KIB = 65536


class LimitedCgiServer(servers.PhpCgiServer):
    """php-cgi -b under the shell's resource limits (ulimit commands)."""

    def __init__(self, ini=None, *, limits, **kwargs):
        super().__init__(ini, env={"MALLOC_ARENA_MAX": "1"}, **kwargs)
        self.limits = limits

    def spawn(self, name, argv, env=None, **options):
        return super().spawn(name, ["/bin/sh", "-c", f'{self.limits}\nexec "$@"', "sh", *argv], env, **options)


def process_status(server):
    page = server.get("/status.php")
    assert page.status == 200, page.text
    return dict(line.split(" ", 1) for line in page.text.splitlines())


@pytest.mark.skipif("libasan" in open(servers.pallix_so() or "/dev/null", "rb").read().decode("latin-1"),
                    reason="the address sanitizer reserves more address space than the limit leaves")
def test_a_queue_whose_worker_cannot_start_stays_failed(make_server, tmp_path):
    (tmp_path / "status.php").write_text(STATUS_SCRIPT)
    ini = {"pallix.use_php_error_log": True}
    measured = process_status(make_server(LimitedCgiServer, ini, app=tmp_path, limits=f"ulimit -s {STACK_KIB}"))
    limit = int(measured["VmSize"]) - STACK_KIB // 2
    server = make_server(LimitedCgiServer, ini, app=tmp_path,
                         limits=f"ulimit -s {STACK_KIB}\nulimit -v {limit}")
    for _ in range(5):
        status = process_status(server)
        assert int(status["Threads"]) == int(measured["Threads"]) - 1
        assert int(status["SigBlk"], 16) == 0
    # Reported once, at the first request: the failed queue is not built again.
    assert server.php_log().count("PHP Fatal error:  Pallix: Failed to start the norv-rpc queue worker thread") == 1
