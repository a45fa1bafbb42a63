"""Secrets of a request never reach the daemon: basic authentication, a bearer token, cookies, a login form, a
query string and a JSON body go out with their keys and without their values, in no encoding; code traces
keep none of the URL or of the response headers."""

import base64
import json
from urllib.parse import quote, quote_plus, unquote_plus

import pytest

import servers
from devd import Devd
from test_code_trace import trace_daemon, tracing, wait_for_traces
from test_config import assert_no_crash, wait_until

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

MONITOR_NOTIFY = "pallix.rpc.monitor.v1.MonitorService/Notify"
PHP_NOTIFY = "pallix.rpc.php.v1.PhpService/Notify"
RULES = {"conf_id": 5, "namespaces": {"monitor": {"rules": [
    {"rule_type": "custom", "rule_id": 1, "rule_name": "Custom Event",
     "conditions": [{"condition_id": 1, "severity": "notice"}]}]}}}

BASIC_USER, BASIC_PW = "alice", "basic pw/1+2"
BEARER = "bearer.tok/5678+z"
SESSION_NAME = "APPSESS"  # session.name: no word of it names a secret
SESSION = "sess-9abc/def+1"
SESSION_IN_URL = "url-sess/77+u"
THEME = "cookie-theme/42"
FORM_PW = "form pw+3&x"
QUERY_KEY = "qkey/1357+q"
HEADER_KEY = "hdr-key-4321"
JSON_PW = "json pw/2468"
# What the script answers with (secrets.php).
RESPONSE_SECRETS = ["resp-sess-7f3a", "resp-token-8e2b"]
SECRETS = [BASIC_PW, f"{BASIC_USER}:{BASIC_PW}", BEARER, SESSION, SESSION_IN_URL, THEME, FORM_PW, QUERY_KEY, HEADER_KEY, JSON_PW,
           *RESPONSE_SECRETS]
REDACTED = "[redacted]"


def encodings(secret):
    raw = secret.encode()
    return {secret, base64.b64encode(raw).decode(), quote(secret, safe=""), quote_plus(secret)}


def texts_of(value, path=""):
    """(path, text) of every text in recorded messages, and of what it decodes to (base64 bytes, URL-encoding)."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from texts_of(item, f"{path}/{key}")
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from texts_of(item, f"{path}[{index}]")
    elif isinstance(value, str):
        yield path, value
        yield path, unquote_plus(value)
        try:
            decoded = base64.b64decode(value, validate=True).decode("latin-1")
        except ValueError:
            return
        yield path, decoded
        yield path, unquote_plus(decoded)


def array_of(norv_array):
    """A recorded NorvArray as a dict of decoded keys to decoded texts (nested arrays as dicts)."""
    out = {}
    for element in norv_array.get("elements", []):
        key = base64.b64decode(element["string_key"]).decode() if "string_key" in element else element["int_key"]
        value = element.get("value", {})
        if "array_value" in value:
            out[key] = array_of(value["array_value"])
        elif "string_value" in value:
            out[key] = base64.b64decode(value["string_value"]).decode()
        else:
            out[key] = value
    return out


def cookie_header():
    return f"{SESSION_NAME}={quote(SESSION, safe='')}; theme={quote(THEME, safe='')}"


def login_form(server):
    basic = base64.b64encode(f"{BASIC_USER}:{BASIC_PW}".encode()).decode()
    return server.request("POST", f"/secrets.php?api_key={quote_plus(QUERY_KEY)}&page=2",
                          headers={"Authorization": f"Basic {basic}", "Cookie": cookie_header(),
                                   "X-Api-Key": HEADER_KEY, "Content-Type": "application/x-www-form-urlencoded"},
                          body=f"user={BASIC_USER}&password={quote_plus(FORM_PW)}")


def json_call(server):
    return server.request("POST", f"/secrets.php?api_key={quote_plus(QUERY_KEY)}&page=2"
                                  f"&{SESSION_NAME}={quote_plus(SESSION_IN_URL)}",
                          headers={"Authorization": f"Bearer {BEARER}", "Cookie": cookie_header(),
                                   "Content-Type": "application/json"},
                          body=json.dumps({"user": BASIC_USER, "password": JSON_PW}))


def requests_of(devd):
    """The last form post and the last JSON call the daemon saw: their URL, super globals and RSHUTDOWN
    DATA, told apart by their content type."""
    by_id = {}
    for record in devd.records(PHP_NOTIFY):
        message, data = record["message"], by_id.setdefault(record.get("request_id"), {})
        if "rinit_data" in message:
            data["url"] = base64.b64decode(message["rinit_data"]["request"]["url"]).decode()
            data["super_globals"] = array_of(message["rinit_data"]["super_globals"])
        elif "rshutdown_data" in message:
            data["rshutdown"] = message["rshutdown_data"]
    found = {}
    for data in by_id.values():
        content_type = data.get("super_globals", {}).get("_SERVER", {}).get("CONTENT_TYPE", "")
        if "rshutdown" in data:
            found["json" if content_type == "application/json" else "form"] = data
    return found


@pytest.mark.parametrize("sapi", ["cli-server", "fpm-fcgi"])
def test_secrets_leave_only_their_keys(sapi, make_server):
    with Devd(config=RULES) as devd:
        server = make_server(sapi, {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3,
                                    "pallix.monitor.report_super_globals": "SGPRCE",
                                    "session.name": SESSION_NAME})
        # The rules reach the process with its login; until then a request raises no event.
        wait_until(lambda: login_form(server).status == 200 and devd.records(MONITOR_NOTIFY), timeout=60)
        assert json_call(server).status == 200
        wait_until(lambda: requests_of(devd).get("json", {}).get("rshutdown"))
        assert_no_crash(server.php_log(), server.pallix_log())

    texts = list(texts_of(devd.records()))
    for secret in SECRETS:
        for form in encodings(secret):
            found = [path for path, text in texts if form in text]
            assert not found, f"{secret!r} reached the daemon as {form!r} in {found[:3]}"

    requests = requests_of(devd)
    form, json_request = requests["form"]["super_globals"], requests["json"]["super_globals"]
    server_vars = form["_SERVER"]
    for key in ("PHP_AUTH_PW", "HTTP_AUTHORIZATION", "HTTP_X_API_KEY"):
        assert server_vars[key] == REDACTED, key
    assert server_vars["PHP_AUTH_USER"] == BASIC_USER
    assert server_vars["HTTP_COOKIE"] == f"{SESSION_NAME}={REDACTED}; theme={REDACTED}"
    assert server_vars["QUERY_STRING"] == f"api_key={REDACTED}&page=2"
    assert json_request["_SERVER"]["HTTP_AUTHORIZATION"] == REDACTED
    assert form["_COOKIE"] == {SESSION_NAME: REDACTED, "theme": REDACTED}
    assert form["_GET"] == {"api_key": REDACTED, "page": "2"}
    assert json_request["_GET"] == {"api_key": REDACTED, "page": "2", SESSION_NAME: REDACTED}
    assert form["_POST"] == {"user": BASIC_USER, "password": REDACTED}
    assert {"api_key", "page", "user", "password"} <= form["_REQUEST"].keys()
    assert form["_REQUEST"]["page"] == "2"
    assert requests["form"]["url"].endswith(f"/secrets.php?api_key={REDACTED}&page=2")
    assert requests["json"]["url"].endswith(f"/secrets.php?api_key={REDACTED}&page=2&{SESSION_NAME}={REDACTED}")

    shutdown = requests["form"]["rshutdown"]
    assert array_of(shutdown["super_global_changes"]) == {"_COOKIE": {SESSION_NAME: REDACTED}}
    headers = [(base64.b64decode(e["string_key"]).decode(), base64.b64decode(e["value"]["string_value"]).decode())
               for e in shutdown["response"]["headers"]["elements"]]
    assert ("Set-Cookie", f" {SESSION_NAME}={REDACTED}") in headers
    assert ("X-Auth-Token", f" {REDACTED}") in headers


def test_code_traces_keep_no_secret_of_the_url_or_the_headers(make_server, tmp_path):
    with trace_daemon(tmp_path) as daemon:
        server = make_server("cli-server", {**tracing(daemon), "session.name": SESSION_NAME})
        assert server.get(f"/secrets.php?dump_data=1&token={quote_plus(QUERY_KEY)}").status == 200
        (text,) = wait_for_traces(tmp_path, 1)
    for secret in [QUERY_KEY, *RESPONSE_SECRETS]:
        for form in encodings(secret):
            assert form not in text, f"{secret!r} is in the trace as {form!r}"
    assert f'uri="/secrets.php?dump_data=1&token={REDACTED}"' in text
    assert f'"Set-Cookie: {SESSION_NAME}={REDACTED}' in text
    assert f'"X-Auth-Token: {REDACTED}"' in text
