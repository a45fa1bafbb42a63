"""pallix-devd out of process: its answers, its record, its configuration pushes and its fault switches."""

import base64
import time

import pytest

from devd import API_VERSION, LOGIN, Devd, WireClient, method_id

from pallix.rpc.config.v1 import config_pb2
from pallix.rpc.php.v1 import php_pb2
from pallix.rpc.v1 import daemon_pb2
from pallix.wire.v1 import wire_pb2

GET_REQUEST_ID = "pallix.rpc.php.v1.PhpService/GetRequestId"
REQUEST_START = "pallix.rpc.php.v1.PhpService/RequestStart"
NOTIFY = "pallix.rpc.php.v1.PhpService/Notify"
GET_ID = "pallix.rpc.config.v1.ConfigService/GetId"


def login(client, node="node-a"):
    request = daemon_pb2.LoginRequest(node_name=node)
    request.extension_version.major = 3
    request.php_version.major = 8
    return client.call(LOGIN, request, daemon_pb2.LoginResponse)


def test_answers_and_records_every_message():
    with Devd(["--uuid", "uuid-1"]) as devd, WireClient(devd.endpoint, name="host-1") as client:
        code, _, answer = login(client)
        assert code == 1
        assert (answer.system_uuid, answer.api_version, answer.daemon_version.major) == ("uuid-1", API_VERSION, 3)
        ids = [client.call(GET_REQUEST_ID, php_pb2.GetRequestIdRequest(), php_pb2.GetRequestIdResponse)[2]
               .request_id.value for _ in range(2)]
        assert ids[1] == ids[0] + 1

        notify = php_pb2.NotifyRequest()
        notify.rinit_data.request.url = b"/p\xffath"
        notify.rinit_data.info.pid = 77
        client.notify(NOTIFY, notify, request_id=ids[0], frames=[b"x"])
        client.notify(0x12345678, b"\x01\x02")  # a method the daemon does not know
        records = devd.wait_for(lambda r: not r["call"], count=2)

        logins = devd.records(LOGIN)
        assert len(logins) == 1
        assert logins[0]["peer"] == "host-1"
        assert logins[0]["message"]["node_name"] == "node-a"
        assert "request_id" not in logins[0] and isinstance(logins[0]["time"], float)
        note = records[0]
        assert (note["method"], note["peer"], note["request_id"], note["frames"]) == (NOTIFY, "host-1", ids[0], 1)
        assert note["message"]["rinit_data"]["info"]["pid"] == 77
        assert base64.b64decode(note["message"]["rinit_data"]["request"]["url"]) == b"/p\xffath"
        assert records[1]["method"] is None and records[1]["method_id"] == 0x12345678

        code, message, _ = client.call("pallix.rpc.config.v1.ConfigService/ListKeys",
                                       config_pb2.ListKeysRequest(), config_pb2.ListKeysResponse)
        assert (code, message) == (6, "Method is not implemented")


def test_survives_bad_messages_and_stops_on_sigterm():
    with Devd() as devd, WireClient(devd.endpoint) as client:
        client.send_raw(b"\xff\xfe not an envelope")
        env = wire_pb2.Envelope(call_id=99)
        env.rpc_request.method_id = method_id(GET_REQUEST_ID)
        env.rpc_request.payload = b"\xff\xff\xff"
        env.rpc_request.call_type = wire_pb2.RpcRequest.CALL_TYPE_CALL
        client.send_raw(env.SerializeToString())
        assert client.receive(99).rpc_response.status_code == 5
        assert client.call(GET_ID, config_pb2.GetIdRequest(), config_pb2.GetIdResponse)[0] == 1
        begin = time.monotonic()
        assert devd.stop() == 0
        assert time.monotonic() - begin < 2
        assert "malformed" in devd.log()


def test_unknown_connection_is_told_to_connect_again():
    with Devd() as devd:
        import zmq

        sock = zmq.Context.instance().socket(zmq.DEALER)
        sock.setsockopt(zmq.LINGER, 100)
        sock.connect(devd.endpoint)
        env = wire_pb2.Envelope(call_id=5)
        env.ping.SetInParent()
        sock.send(env.SerializeToString())
        assert sock.poll(2000)
        answer = wire_pb2.Envelope.FromString(sock.recv())
        sock.close()
        assert answer.call_id == 5 and answer.WhichOneof("kind") == "reject"


def fetch_pushed(client, sequence_after=0):
    """Waits for a hint, fetches, and returns the pushed Values."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        client.receive(timeout_ms=100)
        hints = [p for p in client.pushes if p.WhichOneof("kind") == "update_hint"
                 and p.update_hint.sequence > sequence_after]
        if hints:
            break
    assert hints, client.pushes
    assert hints[-1].update_hint.flags & 1
    fetch = wire_pb2.Envelope()
    fetch.update_fetch.sequence = sequence_after
    client.send_raw(fetch.SerializeToString())
    while time.monotonic() < deadline:
        client.receive(timeout_ms=100)
        batches = [p for p in client.pushes if p.WhichOneof("kind") == "update_batch"]
        if batches:
            client.pushes.clear()
            values = config_pb2.Values.FromString(batches[-1].update_batch.updates[0].payload)
            return batches[-1].update_batch.sequence, values
    raise AssertionError("no update batch")


def test_pushes_the_configuration_to_logged_in_clients_and_again_on_change():
    config = {"conf_id": 4, "namespaces": {"monitor": {
        "rules": [{"id": 1}], "name": "text", "on": {"type": "bool", "value": True},
        "count": {"type": "uint", "value": 7}}}}
    with Devd(config=config) as devd, WireClient(devd.endpoint) as client:
        assert client.call(GET_ID, config_pb2.GetIdRequest(), config_pb2.GetIdResponse)[2].conf_id == 4
        time.sleep(0.3)
        assert not client.pushes, "only clients that logged in get pushes"
        assert login(client)[0] == 1
        sequence, values = fetch_pushed(client)
        assert values.conf_id == 4
        ns = values.namespaces[0]
        assert ns.namespace.name == "monitor"
        by_key = {v.key.name: v for v in ns.values}
        assert by_key["rules"].WhichOneof("value") == "json_value"
        assert by_key["rules"].json_value == '[{"id":1}]'
        assert by_key["name"].string_value == "text"
        assert by_key["on"].bool_value is True
        assert by_key["count"].uint_value == 7

        devd.write_config({"conf_id": 5, "namespaces": {}})
        sequence2, values = fetch_pushed(client, sequence)
        assert sequence2 > sequence and values.conf_id == 5 and not values.namespaces
        assert client.call(GET_ID, config_pb2.GetIdRequest(), config_pb2.GetIdResponse)[2].conf_id == 5

        # A file that does not parse keeps the last configuration.
        with open(devd.config_path, "w") as f:
            f.write("{broken")
        time.sleep(0.5)
        assert client.call(GET_ID, config_pb2.GetIdRequest(), config_pb2.GetIdResponse)[2].conf_id == 5
        assert "Ignoring configuration file" in devd.log()


@pytest.mark.parametrize("switch, expect", [
    (["--fail", f"{GET_REQUEST_ID}=7"], "failed"),
    (["--no-answer", GET_REQUEST_ID], "silent"),
    (["--delay", f"{GET_REQUEST_ID}=400"], "late"),
])
def test_fault_switches(switch, expect):
    with Devd(switch) as devd, WireClient(devd.endpoint, timeout_ms=1500) as client:
        begin = time.monotonic()
        code, message, answer = client.call(GET_REQUEST_ID, php_pb2.GetRequestIdRequest(),
                                            php_pb2.GetRequestIdResponse)
        took = time.monotonic() - begin
        if expect == "failed":
            assert code == 7 and GET_REQUEST_ID in message
        elif expect == "silent":
            assert code == 0 and took >= 1.4
        else:
            assert code == 1 and answer.request_id.value >= 1 and took >= 0.35
        # Other methods are not affected, and the request was recorded either way.
        assert client.call(GET_ID, config_pb2.GetIdRequest(), config_pb2.GetIdResponse)[0] == 1
        assert len(devd.records(GET_REQUEST_ID)) == 1



def test_a_trace_whose_uploads_never_came_is_said_at_exit(tmp_path):
    from pallix.rpc.codetrace.v1 import codetrace_pb2

    with Devd(["--trace-dir", str(tmp_path / "traces")]) as devd, WireClient(devd.endpoint) as client:
        assert login(client)[0] == 1
        announced = codetrace_pb2.NotifyRequest()
        announced.header.trace_size = 100
        for request_id in (7, 8):
            client.notify("pallix.rpc.codetrace.v1.CodetraceService/Notify", announced, request_id=request_id)
        devd.wait_for(lambda r: (r["method"] or "").endswith("CodetraceService/Notify"), count=2)
        devd.stop()
        assert "2 code traces were left incomplete at exit, the first of request 7" in devd.log()
