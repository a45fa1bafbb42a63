"""The stand-ins of the oci8 and sqlsrv extensions, loaded with the extension into php-cgi and php-fpm,
behave as the SQL capture expects of those drivers: resource types and numbers, re-used and new
connections, rows counted as they are fetched, errors in the drivers' shapes, scripted failures, and a
scripted fatal error that ends the request as the engine ends it."""

import pytest

import servers
import standins
from test_config import assert_no_crash

pytestmark = pytest.mark.skipif(not standins.built(), reason="the stand-in extensions are not built")


@pytest.fixture(params=["cgi-fcgi", "fpm-fcgi"])
def server(request, make_server):
    server = make_server(request.param, extensions=standins.EXTENSIONS, app=standins.APP_DIR)
    yield server
    assert_no_crash(server.php_log(), server.pallix_log())


def run(server, driver, case, **query):
    extra = "".join(f"&{k}={v}" for k, v in query.items())
    return server.get(f"/{driver}.php?case={case}{extra}")


def seen(server, driver, case):
    response = run(server, driver, case)
    assert response.status == 200, response.text + server.php_log()
    return response.json()


def test_oci8_connections_are_reused_by_connect_and_pconnect_only(server):
    assert seen(server, "oci8", "connections") == {
        "types": ["oci8 connection", "oci8 persistent connection", "oci8 connection"],
        "connect_reuses": True, "pconnect_reuses": True, "new_connect_is_new": True,
        "close": True, "closed": "Unknown", "after_close_new": True,
    }


def test_oci8_statements_count_fetched_rows_and_bind_variables(server):
    assert seen(server, "oci8", "statements") == {
        "type": "oci8 statement",
        "execute": True,
        "rows_before_fetch": 0,
        "fetch": [True, "pen", {"0": 2, "ID": 2, "1": None, "NAME": None}, False],
        "rows_after_fetch": 2,
        "fetch_all": [2, {"ID": [1, 2], "NAME": ["pen", None]}, 2],
        "fetch_object": {"ID": 1, "NAME": "pen"},
        "bind": [True, True],
        "update": [True, 3],
        "out_bind": [True, 42],
        "transaction": [True, True],
        "free": [True, "Unknown"],
        "constants": [0, 32, 3, 252],
    }


def test_oci8_errors_have_the_drivers_shape(server):
    assert seen(server, "oci8", "errors") == {
        "execute": False,
        "statement_error": {"code": 942, "message": "ORA-00942: table or view does not exist", "offset": 14,
                            "sqltext": "SELECT * FROM missing"},
        "connection_error": False,
        "commit": [False, "ORA-02091: transaction rolled back", True],
        "connect": [False, 1017],
        "fetch_unexecuted": False,
    }


def test_sqlsrv_statements_parameters_and_transactions(server):
    assert seen(server, "sqlsrv", "statements") == {
        "type": "SQL Server Connection",
        "query": ["SQL Server Statement", {"id": 1, "name": "pen"}, [2, None], None, -1],
        "prepared": ["SQL Server Statement", True, 1],
        "again": True,
        "out_param": [True, 42],
        "transaction": [True, True, True, True],
        "free": [True, "Unknown", True, "Unknown"],
        "constants": [0, 1, 2, 3],
    }


def test_sqlsrv_errors_last_until_the_next_call(server):
    first = {"0": "42S02", "SQLSTATE": "42S02", "1": 208, "code": 208, "2": "Invalid object name 'missing'.",
             "message": "Invalid object name 'missing'."}
    result = seen(server, "sqlsrv", "errors")
    assert result["errors"][0] == first and len(result["errors"]) == 2
    assert {k: v for k, v in result.items() if k != "errors"} == {
        "query": False,
        "errors_again": 2,
        "warnings": None,
        "next_call_forgets": [True, None],
        "nested_begin": [False, "IMSSP"],
        "commit": [False, 1205, True],
        "connect": [False, "Login failed for user 'app'."],
        "execute": [False, "42S02"],
    }


@pytest.mark.parametrize("driver, function", [("oci8", "oci_error"), ("sqlsrv", "sqlsrv_errors")])
def test_a_scripted_fatal_error_ends_the_request(server, driver, function):
    response = run(server, driver, "fatal", fatal=function)
    assert response.status == 500 and b"error" not in response.body
    assert f"PHP Fatal error:  {function}(): scripted fatal error" in server.php_log()
    # The worker goes on serving.
    assert seen(server, driver, "fatal")["error" if driver == "oci8" else "errors"]
