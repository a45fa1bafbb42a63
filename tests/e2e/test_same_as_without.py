"""What PHP code sees is what it sees without the extension: the same scripts under php-cgi and php-fpm, with and
without the extension at its defaults, print the same bytes; the extension's log says nothing of their frames."""

import json
from pathlib import Path

import pytest

import servers
from devd import Devd
from test_config import wait_until
from test_secrets import PHP_NOTIFY, REDACTED, RULES, array_of

APP = Path(__file__).resolve().parent / "app_same"
SHOWN = {"display_errors": True, "html_errors": False, "log_errors": False}
# php-cgi once per request, as a FastCGI server, and php-fpm behind nginx.
SAPIS = [servers.PlainCgi, servers.PhpCgiServer, servers.PhpFpmServer]


def served(make_server, kind, path, pallix):
    server = make_server(kind, SHOWN, app=APP, pallix=pallix)
    r = server.run(path) if isinstance(server, servers.PlainCgi) else server.get(path)
    assert r.status == 200, r.text
    # Each server serves its own copy of the app.
    return server, r.text.replace(str(server.app), "APP")


@pytest.mark.parametrize("kind", SAPIS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("path", ["/errno.php", "/globals.php", "/generators.php"])
def test_scripts_print_the_same_with_and_without_the_extension(make_server, kind, path, pallix_so):
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    _, without = served(make_server, kind, path, False)
    server, with_it = served(make_server, kind, path, True)
    assert with_it == without
    log = server.pallix_log()
    assert "Forced end" not in log and "permitted range" not in log, log


@pytest.mark.parametrize("kind", SAPIS, ids=lambda k: k.__name__)
def test_memory_at_the_start_is_the_engines_own(make_server, kind, pallix_so):
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    without = json.loads(served(make_server, kind, "/memory.php", False)[1])
    with_it = json.loads(served(make_server, kind, "/memory.php", True)[1])
    # What must stay: the engine's run-time cache of internal functions, 8 bytes per function for each of the
    # three slots that observing calls takes (two of the engine's observer, one of the extension's).
    observer_cache = 3 * 8 * with_it["internal_functions"]
    assert with_it["start"] - without["start"] <= observer_cache + 8 * 1024, (with_it, without)


@pytest.mark.parametrize("kind", [servers.PhpCgiServer, servers.PhpFpmServer], ids=lambda k: k.__name__)
def test_super_globals_reported_before_the_script_names_them_are_the_ones_it_sees(make_server, kind, pallix_so):
    if pallix_so is None:
        pytest.skip("needs PALLIX_SO")
    with Devd(config=RULES) as devd:
        server = make_server(kind, {"pallix.daemon_uri": devd.endpoint, "pallix.monitor.report_super_globals": "SER",
                                    "variables_order": "EGPCS"}, app=APP)
        # The rules reach the process with its login; until then the event fires nothing.
        wait_until(lambda: server.get("/reported.php?k=first").json()["fired"], timeout=60)
        seen = server.get("/reported.php?k=v&n[]=2").json()["seen"]

        def reported_of_the_second():
            for record in devd.records(PHP_NOTIFY):
                if "rinit_data" in record["message"]:
                    globals_ = array_of(record["message"]["rinit_data"]["super_globals"])
                    if globals_.get("_REQUEST", {}).get("k") == "v":
                        return globals_
            return None
        wait_until(reported_of_the_second)
        reported = reported_of_the_second()
    assert seen["_REQUEST"] == {"k": "v", "n": ["2"]}
    assert reported["_REQUEST"] == {"k": "v", "n": {"0": "2"}}
    for name in ("_SERVER", "_ENV"):
        assert seen[name] and set(reported[name]) == set(seen[name]), name
        # Values that the scrubber redacted are left out of the comparison.
        differing = {k: (reported[name][k], v) for k, v in seen[name].items()
                     if isinstance(v, str) and reported[name][k] not in (v, REDACTED)}
        assert differing == {}, name
