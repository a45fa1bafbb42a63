"""Every SAPI serves the sample app from a generated php.ini, with the extension loaded when one is given."""

import pytest

import servers


def test_serves_the_app_under_its_sapi(make_server, sapi, pallix_so):
    server = make_server(sapi)
    r = server.get("/")
    assert (r.status, r.text) == (200, f"{sapi}\n")
    info = server.get("/info.php?a=1").json()
    assert (info["sapi"], info["query"]) == (sapi, {"a": "1"})
    assert info["pallix"] is (pallix_so is not None)


@pytest.mark.parametrize("method, path, body, expected", [
    ("POST", "/info.php", b"x=1", b'"body":"x=1"'),
    ("HEAD", "/headers.php?status=201&h[]=X-Probe:%20yes", None, b""),
    ("OPTIONS", "/headers.php?status=201&h[]=X-Probe:%20yes", None, b"headers\n"),
])
def test_methods_reach_php(make_server, sapi, method, path, body, expected):
    server = make_server(sapi)
    r = server.request(method, path, headers={"X-Test": "t1"}, body=body)
    if method == "POST":
        assert r.status == 200 and expected in r.body
        assert r.json()["headers"]["x-test"] == "t1"
    else:
        assert (r.status, r.header("X-Probe"), r.body) == (201, "yes", expected)


def test_workers_serve_and_stop_leaves_nothing(make_server, sapi):
    server = make_server(sapi, workers=3)
    served = {server.get("/info.php").json()["pid"] for _ in range(20)}
    assert served <= set(server.pids())
    groups = [p.pgid for p in server.processes]
    server.stop()
    assert [pid for g in groups for pid in servers.group_members(g)] == []


def test_fpm_reload_then_graceful_stop(make_server):
    fpm = make_server("fpm-fcgi", workers=2)
    old = fpm.worker_pids()
    fpm.reload()
    assert not set(old) & set(fpm.worker_pids())
    assert fpm.get("/").text == "fpm-fcgi\n"
    assert fpm.graceful_stop() == 0
