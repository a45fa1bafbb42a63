"""pallix-devd records the monitoring events it receives, with their event data."""

import base64

from devd import Devd, WireClient

from pallix.rpc.monitor.v1 import monitor_pb2

MONITOR_NOTIFY = "pallix.rpc.monitor.v1.MonitorService/Notify"


def test_records_monitor_events_with_their_data():
    with Devd() as devd, WireClient(devd.endpoint, name="host-m") as client:
        slow = monitor_pb2.NotifyRequest(rule_name="slow page", trace_requested=True)
        slow.timestamp.seconds = 1700000000
        slow.slow_request.duration.seconds = 2
        slow.slow_request.duration.nanos = 500000000
        client.notify(MONITOR_NOTIFY, slow, request_id=9)

        custom = monitor_pb2.NotifyRequest(rule_name="Custom Event")
        custom.custom.type = b"ty\xffpe"
        custom.custom.severity = -2
        custom.custom.data.int_value = 12
        client.notify(MONITOR_NOTIFY, custom, request_id=9)

        first, second = devd.wait_for(lambda r: r["method"] == MONITOR_NOTIFY, count=2)
        assert (first["peer"], first["request_id"]) == ("host-m", 9)
        assert first["message"]["rule_name"] == "slow page"
        assert first["message"]["trace_requested"] is True
        assert first["message"]["slow_request"]["duration"] == "2.500s"
        assert second["message"]["custom"]["severity"] == -2
        assert base64.b64decode(second["message"]["custom"]["type"]) == b"ty\xffpe"
        assert second["message"]["custom"]["data"]["int_value"] == "12"
