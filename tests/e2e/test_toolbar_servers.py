"""The toolbar under php-cgi and Apache, and in one php-fpm worker that serves request after request: only a
valid token is served, every page, served or not, is the page the server makes without the extension, and a
worker's later toolbar request reports its own calls only."""

import base64
import time

import pytest

import servers
from devd import Devd
from test_config import assert_no_crash, wait_until
from test_toolbar import KEY, PRYX_NOTIFY, mint, notify_of, php_events

pytestmark = pytest.mark.skipif(not servers.pallix_so(), reason="PALLIX_SO is not set")

CONFIG = {"conf_id": 5, "namespaces": {"pryx": {"token_key": KEY}}}


def comparable(response):
    """The status, the headers but the date, and the body."""
    return response.status, [(k.lower(), v) for k, v in response.headers if k.lower() != "date"], response.body


def function_counts(report):
    return {base64.b64decode(f["name"]).decode(): int(f["stats"]["times_called"])
            for f in report["message"]["functions"]["functions"]}


def served_report(devd, server, token):
    """Serves /toolbar.php with the token; its PRYX_FUNCTIONS report."""
    before = len(notify_of(devd, "functions"))
    response = server.get(f"/toolbar.php?pryxtok={token}")
    assert response.status == 200 and response.body == b"page body\n"
    wait_until(lambda: len(notify_of(devd, "functions")) > before)
    return notify_of(devd, "functions")[-1]


def request_ids_since(devd, pryx_before, rinit_before):
    """The requests that sent a toolbar report or RINIT DATA since the two counts were taken."""
    return ({r["request_id"] for r in devd.records(PRYX_NOTIFY)[pryx_before:]} |
            {r["request_id"] for r in php_events(devd, "rinit_data")[rinit_before:]})


@pytest.mark.parametrize("kind", ["cgi-fcgi", "apache2handler"])
def test_only_a_valid_token_is_served_and_pages_stay_the_same(kind, make_server):
    with Devd(config=CONFIG) as devd:
        # One process: the key that its login brought serves every request after it.
        server = make_server(kind, {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3}, workers=1)
        reference = comparable(make_server(kind, pallix=False, workers=1).get("/toolbar.php"))
        token = mint(devd)
        wait_until(lambda: server.get(f"/toolbar.php?pryxtok={token}").status == 200 and notify_of(devd, "functions"),
                   timeout=60)
        forged = token[:-1] + ("0" if token[-1] != "0" else "1")
        expired = mint(devd, ttl=0)
        pryx_before, rinit_before = len(devd.records(PRYX_NOTIFY)), len(php_events(devd, "rinit_data"))
        for path, headers in [("/toolbar.php", {}), (f"/toolbar.php?pryxtok={forged}", {}),
                              ("/toolbar.php", {"PryxTok": forged}), ("/toolbar.php", {"Cookie": f"pryxtok={forged}"}),
                              (f"/toolbar.php?pryxtok={expired}", {})]:
            assert comparable(server.get(path, headers=headers)) == reference, (path, headers)

        before = len(notify_of(devd, "functions"))
        status, headers, body = comparable(server.get(f"/toolbar.php?pryxtok={token}"))
        # The served page is the same page; only the token's cookie is added.
        assert (status, [h for h in headers if not h[1].startswith("pryxtok=")], body) == reference
        assert ("set-cookie", f"pryxtok={token}; Max-Age=60; Path=/; HttpOnly; SameSite=Lax") in headers
        wait_until(lambda: len(notify_of(devd, "functions")) > before)
        report = notify_of(devd, "functions")[-1]
        counts = function_counts(report)
        assert counts["outer"] == 1 and counts["countdown"] == 4 and counts["usleep"] == 6
        time.sleep(0.5)
        assert request_ids_since(devd, pryx_before, rinit_before) == {report["request_id"]}
        rinit = next(r["message"]["rinit_data"] for r in php_events(devd, "rinit_data")
                     if r["request_id"] == report["request_id"])
        assert base64.b64decode(rinit["request"]["toolbar_token"]).decode() == token
        assert_no_crash(server.php_log(), server.pallix_log())


def test_one_fpm_worker_serves_toolbar_requests_around_a_plain_one(make_server):
    """The wrappers of internal functions live for the worker: a later toolbar request must count its own calls
    only, and a request without a token between two toolbar requests must report nothing of the toolbar."""
    with Devd(config=CONFIG) as devd:
        server = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, "pallix.log_verbosity_level": 3},
                             workers=1)
        token = mint(devd)
        wait_until(lambda: server.get(f"/toolbar.php?pryxtok={token}").status == 200 and notify_of(devd, "functions"),
                   timeout=60)
        [worker] = server.worker_pids()
        first = served_report(devd, server, token)
        pryx_before, rinit_before = len(devd.records(PRYX_NOTIFY)), len(php_events(devd, "rinit_data"))
        plain = server.get("/toolbar.php")
        assert plain.status == 200 and plain.body == b"page body\n"
        assert not [v for k, v in plain.headers if k.lower() == "set-cookie" and v.startswith("pryxtok=")]
        second = served_report(devd, server, token)
        assert server.worker_pids() == [worker]
        assert request_ids_since(devd, pryx_before, rinit_before) == {second["request_id"]}

        counts = function_counts(second)
        assert counts == function_counts(first)
        assert {name: counts[name] for name in ("outer", "countdown", "nap", "usleep", "setcookie", "trigger_error")} == \
            {"outer": 1, "countdown": 4, "nap": 6, "usleep": 6, "setcookie": 1, "trigger_error": 1}
        assert_no_crash(server.php_log(), server.pallix_log())
