"""Code traces of real requests: a request with "dump_data=1" leaves a stored trace (pallix-devd --trace-dir),
whose readable form is compared with what app/trace.php did."""

import glob
import os
import re
import time

import pytest

import servers
from devd import Devd

pytestmark = pytest.mark.skipif(servers.pallix_so() is None, reason="needs the extension (PALLIX_SO)")

PAGE = "/trace.php?dump_data=1"


def tracing(daemon, **ini):
    return {"pallix.daemon_uri": daemon.endpoint, "pallix.codetracing.enable_request": 1,
            "pallix.codetracing.max_freq": 0, "pallix.log_verbosity_level": 3, **ini}


def trace_daemon(tmp_path, config=None):
    return Devd(["--trace-dir", str(tmp_path / "traces")], config=config)


def stored_traces(tmp_path):
    return sorted(glob.glob(str(tmp_path / "traces" / "*.txt")))


def wait_for_traces(tmp_path, count, timeout=15.0):
    """The readable forms of the first count stored traces, once the daemon has written them."""
    deadline = time.monotonic() + timeout
    while len(stored_traces(tmp_path)) < count:
        if time.monotonic() > deadline:
            raise AssertionError(f"expected {count} stored traces, found {stored_traces(tmp_path)}")
        time.sleep(0.05)
    return [open(path).read() for path in stored_traces(tmp_path)[:count]]


def kinds(text):
    """The record types of a readable trace, in order."""
    return re.findall(r"^#\d+ +(?:\+\S+ )?(?:mem=\d+ )?\s*([A-Z_]+)", text, re.M)


def request(server, path, method="GET"):
    r = server.request(method, path)
    assert r.status == 200, r.text()
    return r


@pytest.mark.parametrize("sapi", ["cli-server", "cgi-fcgi", "fpm-fcgi"])
def test_trace_shows_what_the_script_did(make_server, tmp_path, sapi):
    with trace_daemon(tmp_path) as daemon:
        server = make_server(sapi, tracing(daemon))
        request(server, PAGE)
        (text,) = wait_for_traces(tmp_path, 1)
    lines = text.splitlines()
    assert lines[0].startswith("Code trace, reason request:") and "flags 0" in lines[0]
    # The URI names the request with its query string under every SAPI (CGI gives only the path).
    assert re.search(r'STARTUP uri="[^"]*/trace.php\?dump_data=1" url="[^"]*" host="[^"]+" method="GET"', text), text
    assert re.search(r'INCLUDE_CALL ".*/trace.php"', text)
    # Arguments within the length (48) and element (10) limits, the return value.
    assert re.search(r'FUNCTION_CALL greet\("(ab){24}"\.\.\.\(80 bytes\), \[0 => 1, .*8 => 9, "\*\*CUT\*\*" => 11\]\)',
                     text), text
    assert re.search(r'FUNCTION_RETURN of #\d+: "Hello abab', text)
    assert re.search(r"METHOD_CALL Counter::add this=object\(Counter\)#\d+\(41\)", text)
    assert re.search(r"FUNCTION_RETURN of #\d+: 42", text)
    assert re.search(r"INCLUDE_CALL \".*eval\(\)'d code\"", text)
    assert re.search(r"FUNCTION_CALL fails\(\)", text)
    assert re.search(r"FUNCTION_EXCEPTION of #\d+: object\(RuntimeException\)", text)
    assert re.search(r'INCLUDE_CALL ".*/trace_include.php"', text)
    assert re.search(r'SCRIPT_ERROR type=512 "careful" at .*/trace.php:13', text)
    assert re.search(r'SAPI_HEADER op=\d "X-Trace-Test: 1"', text)
    assert 'SAPI_WRITE_START "included\\n"' in text
    assert re.findall(r'USER_EVENT #(\d) "(\w+)"', text) == [("1", "first"), ("2", "first"), ("3", "second")]
    assert "SAPI_FLUSH" in kinds(text)
    assert kinds(text).count("SCRIPT_EXIT") == 1
    assert kinds(text)[-1] == "SHUTDOWN"
    # No internal function is traced without a filter from the daemon.
    assert "str_repeat" not in text


def test_only_asked_for_requests_are_traced_and_the_frequency_limit_holds(make_server, tmp_path):
    with trace_daemon(tmp_path) as daemon:
        server = make_server("cli-server", tracing(daemon, **{"pallix.codetracing.max_freq": 3600}))
        request(server, "/trace.php")
        request(server, PAGE, method="HEAD")
        request(server, PAGE + "&n=1")
        request(server, PAGE + "&n=2")  # within max_freq of the last trace of this process
        request(server, "/trace.php?dump_data=3")
        (text,) = wait_for_traces(tmp_path, 1)
        daemon.wait_for(lambda r: r["method"].endswith("RequestEnd"), count=5)
    assert 'uri="/trace.php?dump_data=1&n=1"' in text
    assert len(stored_traces(tmp_path)) == 1
    log = server.pallix_log()
    assert "Code Trace request suppressed - frequency 3600 seconds" in log


def test_small_buffer_overflows_and_stays_readable(make_server, tmp_path):
    with trace_daemon(tmp_path) as daemon:
        server = make_server("cli-server", tracing(daemon, **{"pallix.codetracing.buffer_size": 1}))
        request(server, PAGE + "&loop=100000")
        (text,) = wait_for_traces(tmp_path, 1)
    assert "flags 4" in text.splitlines()[0]
    assert text.rstrip().endswith("the trace buffer overflowed")
    assert kinds(text)[-1] == "SHUTDOWN"
    assert "Forcing buffer size to 512KB" in server.pallix_log()


def test_a_trace_beyond_the_daemons_message_size_limit_is_cut_and_marked(make_server, tmp_path):
    # The daemon takes messages of 1 MiB; the traces of a 10 MiB buffer are larger.
    limit = 1 << 20
    with Devd(["--trace-dir", str(tmp_path / "traces"), "--size-limit", str(limit)]) as daemon:
        server = make_server("cli-server", tracing(daemon))
        # Before its first login a process knows only the transport's default limit (4 MiB).
        request(server, "/index.php")
        deadline = time.monotonic() + 10
        while "Connected to the Pallix daemon" not in server.pallix_log() and time.monotonic() < deadline:
            time.sleep(0.05)
        request(server, PAGE + "&loop=100000")
        request(server, PAGE + "&loop=100000")
        texts = wait_for_traces(tmp_path, 2)
    for text in texts:
        assert "flags 4" in text.splitlines()[0]
        size = re.search(r"records, (\d+) bytes; the trace buffer overflowed\s*$", text)
        assert size and int(size.group(1)) <= limit, text[-300:]
    log = server.pallix_log()
    assert len(re.findall(r"Code Trace of \d+ bytes cut to \d+ bytes to fit the Pallix daemon's message size limit "
                          r"of 1048576 bytes", log)) == 1, log
    assert "Message exceeds size limit" not in daemon.log()


# Each switch off in turn, and a pattern of what it leaves out of the readable form.
@pytest.mark.parametrize("switch, absent", [
    ("trace_user_functions", r"FUNCTION_CALL"),
    ("trace_includes", r"INCLUDE_CALL"),
    ("trace_errors", r"SCRIPT_ERROR"),
    ("trace_headers", r"SAPI_HEADER"),
    ("trace_write", r"SAPI_WRITE_START"),
    ("trace_events", r"USER_EVENT"),
    ("trace_exceptions", r"object\(RuntimeException\)"),
    ("trace_arguments", r"METHOD_CALL|greet\([^)]"),
    ("trace_return_values", r"FUNCTION_RETURN of #\d+: (?!undef)"),
    ("trace_source_lines", r" at /"),
    ("trace_time", r"^#\d+ +\+"),
    ("trace_memory_usage", r"mem="),
])
def test_each_switch_leaves_its_part_out(make_server, tmp_path, switch, absent):
    with trace_daemon(tmp_path) as daemon:
        server = make_server("cli-server", tracing(daemon, **{f"pallix.codetracing.{switch}": 0}))
        request(server, PAGE)
        (text,) = wait_for_traces(tmp_path, 1)
    assert not re.search(absent, text, re.M), text
    assert kinds(text)[-1] == "SHUTDOWN"
    if switch == "trace_includes":
        assert kinds(text).count("SCRIPT_EXIT") == 1


def test_daemon_filter_selects_internal_functions_and_a_new_one_takes_over(make_server, tmp_path):
    config = {"conf_id": 2, "namespaces": {"codetracing": {"functions": ["str_repeat", "range"]}}}
    with trace_daemon(tmp_path, config) as daemon:
        server = make_server("cli-server", tracing(daemon, **{"pallix.cache_dir": str(tmp_path)}))
        # The pushed configuration reaches the process after its first requests.
        deadline = time.monotonic() + 15
        while True:
            seen = len(stored_traces(tmp_path))
            request(server, PAGE)
            if "str_repeat" in wait_for_traces(tmp_path, seen + 1)[-1]:
                break
            assert time.monotonic() < deadline, "the filter never took effect"
            time.sleep(0.1)
        text = open(stored_traces(tmp_path)[-1]).read()
        assert re.search(r'FUNCTION_CALL str_repeat\("ab", 40\)', text)
        assert "FUNCTION_CALL range(1, 20)" in text
        assert "strrev" not in text
        config["conf_id"] = 3
        config["namespaces"]["codetracing"]["functions"] = ["strrev"]
        daemon.write_config(config)
        deadline = time.monotonic() + 15
        while True:
            seen = len(stored_traces(tmp_path))
            request(server, PAGE)
            text = wait_for_traces(tmp_path, seen + 1)[-1]
            if "strrev" in text:
                break
            assert time.monotonic() < deadline, "the new filter never took effect"
            time.sleep(0.1)
        # Functions judged by the first filter are judged again by the new one.
        assert 'FUNCTION_CALL strrev("abc")' in text
        assert "str_repeat" not in text
