"""Monitoring rules pushed by the development daemon fire on real requests and reach it as events."""

import base64
import json
import os
import re

import pytest

import servers
from devd import Devd
from test_code_trace import kinds, stored_traces, trace_daemon, wait_for_traces
from test_config import assert_no_crash, wait_until

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

NOTIFY = "pallix.rpc.monitor.v1.MonitorService/Notify"
PHP_NOTIFY = "pallix.rpc.php.v1.PhpService/Notify"

RULES = [
    {"rule_type": "function-slow-exec", "rule_id": 1, "rule_name": "slow user", "regex_match": "slow_user",
     "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 30}]},
    {"rule_type": "function-error", "rule_id": 2, "rule_name": "false returns", "regex_match": "fails|login",
     "conditions": [{"condition_id": 1, "severity": "critical"}]},
    {"rule_type": "php-error", "rule_id": 3, "rule_name": "warnings",
     "conditions": [{"condition_id": 1, "severity": "warning", "mask": 2}]},
    {"rule_type": "custom", "rule_id": 4, "rule_name": "Custom Event",
     "conditions": [{"condition_id": 1, "severity": "notice"}]},
    {"rule_type": "function-slow-exec", "rule_id": 5, "rule_name": "other app", "app_id": 77,
     "regex_match": "slow_user", "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 1}]},
    {"rule_type": "php-error", "rule_id": 6, "rule_name": "fatal errors",
     "conditions": [{"condition_id": 1, "severity": "critical", "mask": 1}]},
    {"rule_type": "request-high-mem-usage", "rule_id": 10, "rule_name": "memory hog",
     "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 8192}]},
    {"rule_type": "function-slow-exec", "rule_id": 11, "rule_name": "slow sleep", "regex_match": "usleep",
     "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 200}]},
    # Listed out of id order: the lower id still reports first. Critical conditions are tried
    # first, so condition 2 decides although condition 1 holds as well.
    {"rule_type": "request-slow-exec", "rule_id": 13, "rule_name": "slow page too",
     "conditions": [{"condition_id": 1, "severity": "notice", "threshold": 200}]},
    {"rule_type": "request-slow-exec", "rule_id": 12, "rule_name": "slow page",
     "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 200},
                    {"condition_id": 2, "severity": "critical", "threshold": 250}]},
]


def rules_config(conf_id, rules=RULES):
    return {"conf_id": conf_id, "namespaces": {"monitor": {"rules": rules}}}


def events_of(devd, rule):
    return [r["message"] for r in devd.records(NOTIFY) if r["message"]["rule_name"] == rule]


def text(value):
    return base64.b64decode(value).decode()


def events_of_request(devd, request_id):
    return [r["message"] for r in devd.records(NOTIFY) if r.get("request_id") == request_id]


def request_of(devd, rule):
    """The daemon's request ID of the first event of rule, once there is one."""
    wait_until(lambda: [r for r in devd.records(NOTIFY) if r["message"]["rule_name"] == rule])
    return next(r["request_id"] for r in devd.records(NOTIFY) if r["message"]["rule_name"] == rule)


@pytest.fixture(params=["cli-server", "fpm-fcgi"])
def monitored(request, make_server):
    with Devd(config=rules_config(3)) as devd:
        server = make_server(request.param, {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3})
        # The first requests may run before the rules reached the process.
        # The first rules arrive with the worker's login; a loaded machine (a sanitizer build) is slow.
        wait_until(lambda: server.get("/monitor.php?case=slow").status == 200 and events_of(devd, "slow user"),
                   timeout=60)
        yield devd, server
        assert_no_crash(server.php_log(), server.pallix_log())


def test_function_rules_report_the_call(monitored):
    devd, server = monitored
    slow = events_of(devd, "slow user")[-1]["slow_function_exec"]
    assert text(slow["function"]["name"]) == "slow_user"
    assert text(slow["function"]["location"]["file"]).endswith("monitor.php")
    assert slow["stack_trace"]["frames"][0]["function"]["name"] == slow["function"]["name"]
    assert float(slow["duration"].rstrip("s")) >= 0.03
    assert not events_of(devd, "other app")

    server.get("/monitor.php?case=false")
    wait_until(lambda: events_of(devd, "false returns"))
    failed = events_of(devd, "false returns")
    args = failed[0]["function_error"]["function"]["arguments"]["elements"]
    assert text(args[0]["value"]["string_value"]) == "because"


def test_sensitive_arguments_never_leave(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=sensitive")
    wait_until(lambda: any(text(e["function_error"]["function"]["name"]) == "login"
                           for e in events_of(devd, "false returns")))
    assert "s3cret" not in json.dumps(devd.records())
    assert base64.b64encode(b"s3cret").decode() not in json.dumps(devd.records())


def test_php_error_and_super_globals(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=warning&x=1")
    wait_until(lambda: events_of(devd, "warnings"))
    error = events_of(devd, "warnings")[0]["php_error"]["error"]
    assert error["type"]["code"] == 2
    assert "undefined_variable" in text(error["message"])
    rinit = [r["message"]["rinit_data"] for r in devd.records(PHP_NOTIFY) if "rinit_data" in r["message"]]
    names = [text(e["string_key"]) for e in rinit[-1]["super_globals"]["elements"]]
    # pallix.monitor.report_super_globals "SRC", in the fixed order.
    assert names == ["_COOKIE", "_REQUEST", "_SERVER"]


def test_custom_event_leaves_the_script_as_it_was(monitored):
    devd, server = monitored
    answer = server.get("/monitor.php?case=custom")
    assert answer.text.splitlines()[0] == json.dumps({"fired": True, "json_error": 4}).replace(" ", "")
    assert "LEAK" not in answer.text
    wait_until(lambda: events_of(devd, "Custom Event"))
    custom = events_of(devd, "Custom Event")[0]["custom"]
    assert (text(custom["type"]), text(custom["text"]), custom["severity"]) == ("orders", "stock low", 3)

    assert "bool(false)" in server.get("/monitor.php?case=nocustom").text


def test_a_reload_takes_effect_without_restarting_php(monitored):
    devd, server = monitored
    devd.write_config(rules_config(4, [dict(RULES[0], rule_name="renamed", rule_id=9)]))
    wait_until(lambda: server.get("/monitor.php?case=slow").status == 200 and events_of(devd, "renamed"))
    # No opcode cache is loaded: nothing to reset, nothing to warn about.
    assert "Failed to reset opcache" not in server.pallix_log()


def test_an_uncaught_exception_fires_a_php_error_rule(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=throw")
    wait_until(lambda: events_of(devd, "fatal errors"))
    error = events_of(devd, "fatal errors")[0]["php_error"]["error"]
    assert error["type"]["code"] == 1
    assert "unhandled order" in text(error["message"])
    assert text(error["location"]["file"]).endswith("monitor.php")


@pytest.mark.skipif("USE_ZEND_ALLOC" in os.environ, reason="without the engine's allocator no peak memory is counted")
def test_a_request_above_the_memory_threshold(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=memory")
    wait_until(lambda: events_of(devd, "memory hog"))
    assert int(events_of(devd, "memory hog")[0]["high_memory_usage"]["peak_memory_usage"]) >= 16 << 20
    # The warm-up requests stayed below it.
    assert len(events_of(devd, "memory hog")) == 1


def test_a_slow_request_and_a_slow_internal_function_in_rule_order(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=slowpage")
    request_id = request_of(devd, "slow sleep")
    wait_until(lambda: len(events_of_request(devd, request_id)) >= 3)
    events = events_of_request(devd, request_id)
    # Function events as the call returns; the request rules at its end, by ascending rule id.
    assert [e["rule_name"] for e in events] == ["slow sleep", "slow page", "slow page too"]
    sleep = events[0]["slow_function_exec"]
    assert text(sleep["function"]["name"]) == "usleep"
    # Where the script called it, although no frame of the caller is observed.
    assert text(sleep["function"]["location"]["file"]).endswith("monitor.php")
    assert float(events[1]["slow_request"]["duration"].rstrip("s")) >= 0.3
    wait_until(lambda: "[rule 12 - slow page, condition 2]" in server.pallix_log())
    assert "[rule 12 - slow page, condition 1]" not in server.pallix_log()


def test_cookie_changes_reach_the_daemon(monitored):
    devd, server = monitored
    server.get("/monitor.php?case=cookies", headers={"Cookie": "a=1; gone=x; PHPSESSID=abc123"})

    def changes():
        for record in devd.records(PHP_NOTIFY):
            data = record["message"].get("rshutdown_data", {})
            for element in data.get("super_global_changes", {}).get("elements", []):
                if text(element["string_key"]) == "_COOKIE":
                    return {text(c["string_key"]): text(c["value"]["string_value"])
                            for c in element["value"]["array_value"]["elements"]}
        return None

    wait_until(changes)
    # The session cookie sent back unchanged is no change; cookie values leave redacted, their
    # names kept.
    assert changes() == {"a": "[redacted]", "fresh": "[redacted]", "gone": "[redacted]"}


def test_an_event_beyond_the_daemons_message_size_limit_is_refused_and_said_once(make_server):
    # The daemon takes messages of 1 MiB; the event's data alone takes 2 MiB.
    with Devd(["--size-limit", str(1 << 20)], config=rules_config(3)) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint})
        wait_until(lambda: server.get("/monitor.php?case=slow").status == 200 and events_of(devd, "slow user"),
                   timeout=60)
        for _ in range(3):
            assert server.get("/monitor.php?case=bigevent").text.splitlines()[0] == "bool(false)"
        assert server.get("/monitor.php?case=custom").text.startswith('{"fired":true')
        wait_until(lambda: events_of(devd, "Custom Event"))
        assert [text(e["custom"]["type"]) for e in events_of(devd, "Custom Event")] == ["orders"]
        log = server.pallix_log()
    assert log.count("beyond the Pallix daemon's message size limit of 1048576 bytes; not sent") == 1, log
    assert "Message exceeds size limit" not in devd.log()


def test_a_failing_opcache_reset_is_logged_once_per_process(make_server):
    with Devd(config=rules_config(3)) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint, "opcache.enable": 1,
                                            "opcache.restrict_api": "/nowhere"}, extensions=("opcache",))
        for conf_id in (3, 4, 5):
            devd.write_config(rules_config(conf_id, [dict(RULES[0], rule_name=f"rules {conf_id}")]))
            loaded = f"Loaded monitoring rules with CONF ID {conf_id}"
            # The opcache's own warning is not the page's.
            wait_until(lambda: "restrict" not in server.get("/monitor.php").text and loaded in server.pallix_log())
        assert server.pallix_log().count("Failed to reset opcache") == 1
        assert_no_crash(server.php_log(), server.pallix_log())


def test_a_pushed_rule_watches_a_function_the_process_already_ran(make_server):
    # The opcode cache keeps fails() as it was compiled under the first rules, and it cannot be
    # reset here: the new rule reaches the function all the same.
    with Devd(config=rules_config(3, RULES[:1])) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint, "opcache.enable": 1,
                                            "opcache.restrict_api": "/nowhere"}, extensions=("opcache",))
        wait_until(lambda: server.get("/monitor.php?case=slow").status == 200 and events_of(devd, "slow user"),
                   timeout=60)
        assert server.get("/monitor.php?case=false").status == 200
        devd.write_config(rules_config(4, [RULES[0], dict(RULES[1], rule_name="late rule")]))
        wait_until(lambda: server.get("/monitor.php?case=false").status == 200 and events_of(devd, "late rule"))
        failed = events_of(devd, "late rule")[0]["function_error"]["function"]
        assert text(failed["name"]) == "fails"
        assert_no_crash(server.php_log(), server.pallix_log())


def test_a_fatal_error_inside_an_internal_function_ends_its_call(make_server):
    # The engine ends the calls that a bailout left open: the watched internal call is left, cut
    # short, and its rule sees it.
    rules = [RULES[0], {"rule_type": "function-slow-exec", "rule_id": 20, "rule_name": "cut short",
                        "regex_match": "str_repeat",
                        "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 0}]}]
    with Devd(config=rules_config(3, rules)) as devd:
        server = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint})
        wait_until(lambda: server.get("/monitor.php?case=slow").status == 200 and events_of(devd, "slow user"),
                   timeout=60)
        assert server.get("/monitor.php?case=overflow").status == 500  # the fatal error
        wait_until(lambda: events_of(devd, "cut short"))
        event = events_of(devd, "cut short")[0]["slow_function_exec"]
        assert text(event["function"]["name"]) == "str_repeat"
        assert_no_crash(server.php_log(), server.pallix_log())


def test_a_request_traced_by_a_rule_records_its_calls(make_server, tmp_path):
    # Code tracing learns at RINIT that a rule may ask for the trace: the request is recorded from
    # its start, and uploaded when the rule fires.
    rule = dict(RULES[1], rule_name="traced failure",
                actions=[{"action_id": 1, "action_type": "codetrace"}])
    with trace_daemon(tmp_path, rules_config(3, [RULES[0], rule])) as devd:
        server = make_server("cli-server", {"pallix.daemon_uri": devd.endpoint, "pallix.codetracing.max_freq": 0})
        wait_until(lambda: server.get("/monitor.php?case=false").status == 200 and events_of(devd, "traced failure"),
                   timeout=60)
        (trace,) = wait_for_traces(tmp_path, 1)
    assert trace.splitlines()[0].startswith("Code trace, reason event:")
    assert re.search(r'INCLUDE_CALL ".*/monitor.php"', trace)
    assert re.search(r'FUNCTION_CALL fails\("because"\) at .*/monitor.php:\d+', trace), trace
    assert re.search(r"FUNCTION_RETURN of #\d+: false", trace)
    assert re.search(r'USER_EVENT #1 "traced failure"', trace), trace
    assert kinds(trace)[-1] == "SHUTDOWN"
