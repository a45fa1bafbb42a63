"""The developer toolbar on real requests: a token minted by the daemon's key decides, a served request reports
its functions, errors and plugin storage, and every page is the page the application makes."""

import base64
import json
import subprocess
import time
import urllib.parse

import pytest

import servers
from devd import Devd, devd_binary
from test_config import assert_no_crash, wait_until

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

PRYX_NOTIFY = "pallix.rpc.pryx.v1.PryxService/Notify"
PHP_NOTIFY = "pallix.rpc.php.v1.PhpService/Notify"
KEY = "toolbar-test-key-0123456789"

PLUGIN = r"""<?php
$p = new PryxPlugin("demo", true);
$p->traceFunction("\\outer", function ($context, &$storage) {
    $storage["calls"][] = ["enter" => $context["functionName"], "from" => basename($context["calledFromFile"])];
}, function ($context, &$storage) {
    $storage["calls"][] = ["returned" => $context["returnValue"], "us" => $context["durationInclusive"] >= 50000];
});
$p->traceFunction("secret_login", null, function ($context, &$storage) {
    $storage["locals"][] = $context["locals"];
    $storage["args"][] = $context["functionArgs"];
});
$p->traceFunction("countdown", function ($context, &$storage) {
    $storage["n"][] = $context["functionArgs"][0];
}, null);
"""

# Traces the functions of toolbar_cases.php as the query's case asks.
CASES = r"""<?php
$case = $_GET["case"] ?? "";
$p = new PryxPlugin("cases", true);
$seen = function ($context, &$storage) { $storage["seen"][] = $context["functionName"]; };
if ($case === "retrace") {
    // Tracing another function while a dispatch runs: it joins after that dispatch.
    $p->traceFunction("traced_a", function ($context, &$storage) use ($p, $seen) {
        $storage["seen"][] = "a";
        if (!$p->hasTraceFunction("traced_b"))
            $p->traceFunction("traced_b", $seen, null);
        $p->untraceFunction("traced_a");
    }, null);
}
if ($case === "throw_enter")
    $p->traceFunction("traced_a", function () { throw new LogicException("from enter"); }, null);
if ($case === "throw_leave")
    $p->traceFunction("traced_a", null, function () { throw new LogicException("from leave"); });
if ($case === "exit")
    $p->traceFunction("traced_b", function () { echo "callable exits\n"; exit(0); }, null);
if ($case === "fatal")
    $p->traceFunction("traced_b", function () { str_repeat("xx", PHP_INT_MAX); }, null);  // an overflow the engine refuses
if ($case === "trigger") {
    $late = new PryxPlugin("late");
    $late->setEnabledAfter("traced_b");
    $late->traceFunction("traced_a", $seen, null);
}
$p->traceFunction("never", null, null);  // no callables: refused
"""

BROKEN = "<?php\nfunction strlen() {}\n"  # "Cannot redeclare strlen()": a fatal error while it compiles


def mint(devd, ttl=3600, subject="dev"):
    return subprocess.run([devd_binary(), "--config", devd.config_path, "--mint-token", subject, "--token-ttl",
                           str(ttl)], check=True, capture_output=True, text=True).stdout.strip()


def notify_of(devd, kind):
    return [r for r in devd.records(PRYX_NOTIFY) if kind in r["message"]]


def php_events(devd, kind):
    return [r for r in devd.records(PHP_NOTIFY) if kind in r["message"]]


@pytest.fixture(params=["cli-server", "fpm-fcgi"])
def toolbar(request, make_server, tmp_path):
    plugins = tmp_path / "plugins"
    (plugins / "demo").mkdir(parents=True)
    (plugins / "demo" / "pryx.php").write_text(PLUGIN)
    (plugins / "cases").mkdir()
    (plugins / "cases" / "pryx.php").write_text(CASES)
    (plugins / "zbroken").mkdir()
    (plugins / "zbroken" / "pryx.php").write_text(BROKEN)
    tmp_path.chmod(0o700)
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = make_server(request.param, {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3,
                                             "pallix.pryx.plugin_dir": str(plugins)})
        token = mint(devd)
        # The key reaches a worker with its login's configuration.
        wait_until(lambda: server.get(f"/toolbar.php?pryxtok={token}").status == 200 and notify_of(devd, "functions"),
                   timeout=60)
        yield devd, server, token
        assert_no_crash(server.php_log(), server.pallix_log())


def reference_page(make_server):
    plain = make_server("cli-server", pallix=False)
    return plain.get("/toolbar.php")


def served_request_ids(devd):
    return {r["request_id"] for r in notify_of(devd, "functions")}


def test_granted_request_reports_functions_errors_and_storage(toolbar):
    devd, server, token = toolbar
    before = len(devd.records())
    response = server.get(f"/toolbar.php?pryxtok={token}")
    assert response.status == 200 and response.body == b"page body\n"
    wait_until(lambda: len(notify_of(devd, "functions")) >= 2)
    report = notify_of(devd, "functions")[-1]
    functions = {f["name"]: f for f in report["message"]["functions"]["functions"]}
    stats = lambda name: functions[base64.b64encode(name.encode()).decode()]["stats"]
    assert int(stats("countdown")["times_called"]) == 4
    assert int(stats("outer")["times_called"]) == 1
    seconds = lambda d: float(d.rstrip("s"))  # protobuf JSON: "0.050s"
    outer, inner, nap = stats("outer"), stats("inner"), stats("nap")
    assert seconds(outer["inclusive_time"]) >= 0.050
    # outer's own time leaves out inner and nap; countdown's own time leaves out its naps.
    assert seconds(outer["exclusive_time"]) < 0.015
    assert seconds(stats("countdown")["exclusive_time"]) < 0.015
    assert seconds(nap["inclusive_time"]) >= 0.070
    request_id = report["request_id"]

    errors = [r["message"]["error_data"] for r in php_events(devd, "error_data") if r["request_id"] == request_id]
    warning = next(e["error"] for e in errors if "error" in e and e["error"]["type"]["code"] == 512)
    assert base64.b64decode(warning["message"]) == b"toolbar warning"
    assert warning["severity"] == 2 and warning["stack_trace"]["frames"]
    exception = next(e["exception"] for e in errors if "exception" in e)
    assert base64.b64decode(exception["message"]) == b"caught one" and base64.b64decode(exception["code"]) == b"7"

    storage = [r["message"]["storage"] for r in notify_of(devd, "storage") if r["request_id"] == request_id]
    # One report per traced call: rows of every report, by key, in the order the calls ended.
    data = {}
    for report in storage:
        for d in report["data"]:
            rows = [json.loads(base64.b64decode(row)) for row in d.get("rows", [])]
            data.setdefault(base64.b64decode(d["key"]).decode(), []).append(rows)
    assert all(base64.b64decode(s["namespace"]) == b"demo" for s in storage)
    assert data["calls"] == [[{"enter": "outer", "from": "toolbar.php"}, {"returned": 1, "us": True}]]
    # Each recursion level reports its own storage, innermost first, never the outer level's items.
    assert data["n"] == [[0], [1], [2], [3]]
    # The sensitive parameter stays wrapped in the arguments and in the locals alike.
    assert "hunter2" not in json.dumps(data["locals"]) and "hunter2" not in json.dumps(data["args"])

    rinit = next(r["message"]["rinit_data"] for r in php_events(devd, "rinit_data") if r["request_id"] == request_id)
    assert base64.b64decode(rinit["request"]["toolbar_token"]).decode() == token
    headers = {base64.b64decode(e["string_key"]).decode() for e in rinit["request"]["headers"]["elements"]}
    assert "Host" in headers
    rshutdown = next(r["message"]["rshutdown_data"] for r in php_events(devd, "rshutdown_data")
                     if r["request_id"] == request_id)
    # The daemon's record shows a text body as text.
    assert rshutdown["response"]["body"]["body"] == "page body\n"
    assert rshutdown["response"]["body"]["body_encoding"] == "text"


@pytest.mark.parametrize("how", ["query", "header", "cookie"])
def test_token_by_query_header_or_cookie(toolbar, how):
    devd, server, token = toolbar
    seen = len(served_request_ids(devd))
    path, headers = "/toolbar.php", {}
    if how == "query":
        path += "?pryxtok=" + token
    elif how == "header":
        headers["PryxTok"] = token
    else:
        headers["Cookie"] = "pryxtok=" + token
    response = server.get(path, headers=headers)
    assert response.status == 200 and response.body == b"page body\n"
    wait_until(lambda: len(served_request_ids(devd)) > seen)
    cookies = [v for k, v in response.headers if k.lower() == "set-cookie"]
    assert any(c.startswith("app_session=s3ss10n") for c in cookies)
    refreshed = [c for c in cookies if c.startswith("pryxtok=")]
    if how == "query":
        assert refreshed == [f"pryxtok={token}; Max-Age=60; Path=/; HttpOnly; SameSite=Lax"]
    else:
        assert refreshed == []


def test_refused_tokens_report_nothing_and_pages_stay_the_same(toolbar, make_server):
    devd, server, token = toolbar
    expired = mint(devd, ttl=0)
    forged = token[:-1] + ("0" if token[-1] != "0" else "1")
    reference = reference_page(make_server)
    seen = len(served_request_ids(devd))
    for path in ["/toolbar.php", f"/toolbar.php?pryxtok={expired}", f"/toolbar.php?pryxtok={forged}",
                 f"/toolbar.php?pryxtok[]={token}"]:
        response = server.get(path)
        assert response.status == 200 and response.body == reference.body, path
        assert not any(v.startswith("pryxtok=") for k, v in response.headers if k.lower() == "set-cookie")
    # A served page is the same page too.
    assert server.get(f"/toolbar.php?pryxtok={token}").body == reference.body
    time.sleep(0.5)
    assert len(served_request_ids(devd)) == seen + 1


def test_broken_plugin_is_skipped_and_the_page_survives(toolbar):
    devd, server, token = toolbar
    for _ in range(3):
        response = server.get(f"/toolbar.php?pryxtok={token}")
        assert response.status == 200 and response.body == b"page body\n"
    assert "Failed to compile" in server.pallix_log()


MARKS = iter(range(1, 1 << 30))


def request_id_of(devd, mark):
    """The daemon's request ID of the served request whose URL carries mark, once it has reported its functions."""
    def find():
        for r in php_events(devd, "rinit_data"):
            if f"mark={mark}&" in base64.b64decode(r["message"]["rinit_data"]["request"]["url"]).decode() + "&":
                return r["request_id"] if r["request_id"] in served_request_ids(devd) else None
    wait_until(find)
    return find()


def served(devd, server, token, query, method="GET", body=None, headers=None):
    """The response to a served request of toolbar_cases.php, and its daemon request ID."""
    mark = next(MARKS)
    response = server.request(method, f"/toolbar_cases.php?pryxtok={token}&{query}&mark={mark}", body=body,
                              headers=headers)
    return response, request_id_of(devd, mark)


def storage_of(devd, request_id, namespace):
    rows = []
    for r in notify_of(devd, "storage"):
        if r["request_id"] == request_id and base64.b64decode(r["message"]["storage"]["namespace"]) == namespace:
            for d in r["message"]["storage"]["data"]:
                rows += [json.loads(base64.b64decode(row)) for row in d.get("rows", [])]
    return rows


def test_plugin_callables_in_every_corner(toolbar):
    devd, server, token = toolbar
    # Tracing and untracing during a dispatch: the new callback waits for the next call.
    response, request_id = served(devd, server, token, "case=retrace")
    assert response.body == b"abab\nend\n"
    assert storage_of(devd, request_id, b"cases") == ["a", "traced_b", "traced_b"]
    # An exception thrown by a callable is dropped: the body runs and the caller sees nothing.
    for case in ["throw_enter", "throw_leave"]:
        response, _ = served(devd, server, token, f"case={case}")
        assert response.status == 200 and response.body == b"abab\nend\n", case
    assert "the exception is dropped" in server.pallix_log()
    # A plugin enabled by its trigger traces from the trigger's first call on.
    response, request_id = served(devd, server, token, "case=trigger")
    assert storage_of(devd, request_id, b"late") == ["traced_a"]


def test_exit_and_fatal_in_a_callable_end_the_request_cleanly(toolbar):
    devd, server, token = toolbar
    response, _ = served(devd, server, token, "case=exit")
    assert response.status == 200 and response.body == b"acallable exits\n"
    response = server.get(f"/toolbar_cases.php?pryxtok={token}&case=fatal")
    assert response.body.startswith(b"a") and b"end" not in response.body
    # The worker goes on serving.
    response, _ = served(devd, server, token, "case=retrace")
    assert response.body == b"abab\nend\n"


def test_backtraces_keep_to_max_frames(make_server, tmp_path):
    with Devd(config={"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint, "pallix.pryx.max_backtrace_frames": 2})
        token = mint(devd)
        wait_until(lambda: server.get(f"/toolbar_cases.php?pryxtok={token}&case=frames").status == 200 and
                   php_events(devd, "error_data"), timeout=60)
        error = php_events(devd, "error_data")[-1]["message"]["error_data"]["error"]
        assert [base64.b64decode(f["function"]["name"]) for f in error["stack_trace"]["frames"]] == [b"trigger_error", b"deep"]


@pytest.mark.parametrize("size, cut", [(0, False), (100, False), (1024 * 1024 - 10, False), (1024 * 1024 + 10, True)])
def test_response_body_is_carried_whole_or_cut_and_marked(toolbar, size, cut):
    devd, server, token = toolbar
    response, request_id = served(devd, server, token, f"case=body&size={size}")
    page = b"abab\n" + b"x" * size + b"end\n"
    assert response.body == page
    wait_until(lambda: [r for r in php_events(devd, "rshutdown_data") if r["request_id"] == request_id])
    data = next(r["message"]["rshutdown_data"] for r in php_events(devd, "rshutdown_data")
                if r["request_id"] == request_id)
    body = data["response"]["body"]
    assert body["body_encoding"] == "text"
    assert body["body"] == (page[:1024 * 1024].decode() + "...cut..." if cut else page.decode())


def test_request_body_is_carried_and_cut_at_the_limit(toolbar):
    devd, server, token = toolbar
    # nginx refuses bodies over its 1 MiB default: the cut body goes to php -S only.
    big = [] if type(server).__name__ == "PhpFpmServer" else [(b"y" * (1024 * 1024 + 5), "y" * 1024 * 1024 + "...cut...")]
    # The daemon's record shows a text body as text, other bytes as base64.
    for body, shown in [(b"y" * 10, "y" * 10), (b"\x00\x01\xffbin", base64.b64encode(b"\x00\x01\xffbin").decode())] + big:
        _, request_id = served(devd, server, token, "case=post", method="POST", body=body,
                               headers={"Content-Type": "application/octet-stream"})
        rinit = next(r["message"]["rinit_data"] for r in php_events(devd, "rinit_data") if r["request_id"] == request_id)
        post_data = rinit["request"]["post_data"]
        assert post_data["data"] == shown
        assert post_data["data_encoding"] == ("base64" if body.startswith(b"\x00") else "text")


def test_disable_header_and_head_requests_serve_nothing(toolbar):
    devd, server, token = toolbar
    mark = next(MARKS)
    response = server.get(f"/toolbar_cases.php?pryxtok={token}&mark={mark}", headers={"Pryx-Disable": "1"})
    assert response.body == b"abab\nend\n"
    response = server.request("HEAD", f"/toolbar_cases.php?pryxtok={token}&mark={mark}")
    assert response.status == 200
    # A later served request's data arrives; neither of these two has any.
    request_id_of_later = served(devd, server, token, "case=none")[1]
    assert request_id_of_later is not None
    urls = [base64.b64decode(r["message"]["rinit_data"]["request"]["url"]).decode()
            for r in php_events(devd, "rinit_data")]
    assert not [u for u in urls if f"mark={mark}" in u.split("&") or u.endswith(f"mark={mark}")]
