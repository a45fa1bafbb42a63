"""The development daemon for end-to-end tests: start pallix-devd on a free port with a record
file, read what it recorded, and talk to it on the wire with a small client of its own.

    with Devd(config={"conf_id": 3, "namespaces": {}}) as devd:
        ... point the extension at devd.endpoint ...
        devd.wait_for(lambda r: r["method"] == LOGIN)
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROTO_PYTHON_DIR = os.environ.get("PROTO_PYTHON_DIR") or os.path.join(
    os.environ.get("PALLIX_BUILD_DIR", "build"), "proto", "python")
if PROTO_PYTHON_DIR not in sys.path:
    sys.path.insert(0, PROTO_PYTHON_DIR)

from pallix.wire.v1 import wire_pb2  # noqa: E402
from pallix_method_ids import METHOD_IDS  # noqa: E402
from pallix_transport import API_VERSION, DEFAULT_SIZE_LIMIT  # noqa: E402
from servers import free_port  # noqa: E402

LOGIN = "pallix.rpc.v1.DaemonService/Login"
# The first line of a sanitizer's report.
SANITIZER_REPORT = re.compile(r"^==\d+==ERROR: (AddressSanitizer|LeakSanitizer)", re.M)


def devd_binary():
    path = os.environ.get("PALLIX_DEVD") or os.path.join(os.environ.get("PALLIX_BUILD_DIR", "build"), "pallix-devd")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"pallix-devd not found at {path}; set PALLIX_DEVD")
    return path


def method_id(full_name):
    """The wire id of a method of the schema, from the table the build generates."""
    return METHOD_IDS[full_name]


class _PortTaken(RuntimeError):
    pass


class Devd:
    """A pallix-devd process; args are further command-line arguments, config a dict written
    as its --config file (rewrite it with write_config)."""

    def __init__(self, args=(), config=None, port=None, ipc_path=None):
        self.dir = tempfile.mkdtemp(prefix="devd-")
        self.ipc_path = ipc_path
        # A port of its own choosing may be taken by another test between choosing and listening: the
        # first start then takes another one (a restart keeps its endpoint).
        self.may_move = not ipc_path and port is None
        self.port = None if ipc_path else port or free_port()
        self.endpoint = f"ipc://{ipc_path}" if ipc_path else f"tcp://127.0.0.1:{self.port}"
        self.record_path = os.path.join(self.dir, "record.jsonl")
        self.config_path = os.path.join(self.dir, "config.json")
        self.stderr_path = os.path.join(self.dir, "stderr.log")
        self.args = list(args)
        if config is not None:
            self.write_config(config)
            self.args += ["--config", self.config_path]
        self.proc = None

    def start(self):
        for attempt in range(3):
            try:
                self._start()
                self.may_move = False
                return self
            except _PortTaken:
                self.stderr.close()
                if not self.may_move or attempt == 2:
                    raise
                self.port = free_port()
                self.endpoint = f"tcp://127.0.0.1:{self.port}"
                open(self.stderr_path, "wb").close()  # the failed attempt's lines say nothing of this one

    def _start(self):
        argv = [devd_binary(), "--listen", self.endpoint, "--record", self.record_path] + self.args
        self.stderr = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                log = self.log()
                error = _PortTaken if "Address already in use" in log else RuntimeError
                raise error(f"pallix-devd exited with {self.proc.returncode}: {log}")
            if self.ipc_path:
                if os.path.exists(self.ipc_path):
                    return self
            else:
                with socket.socket() as s:
                    if s.connect_ex(("127.0.0.1", self.port)) == 0:
                        return self
            time.sleep(0.02)
        raise RuntimeError("pallix-devd did not start listening")

    def stop(self, timeout=5):
        """SIGTERM; returns the exit code. Raises RuntimeError when the sanitizer reported an error in the
        daemon (a leak found at its exit, say) in a sanitizer build."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise RuntimeError("pallix-devd did not stop on SIGTERM")
        self.stderr.close()
        code, self.proc = self.proc.returncode, None
        if SANITIZER_REPORT.search(self.log()):
            raise RuntimeError(f"pallix-devd: the sanitizer reported an error:\n{self.log()}")
        return code

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def write_config(self, config):
        """Replaces the configuration file at once (the daemon pushes the new one)."""
        tmp = self.config_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(config, f)
        os.replace(tmp, self.config_path)

    def sessions(self):
        """How many sessions clients opened (each connection's handshake)."""
        return self.log().count("Session opened by ")

    def log(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def records(self, method=None):
        """Every recorded message, oldest first; only those of one full method name if given."""
        try:
            with open(self.record_path) as f:
                # Read at once: a line iterator that meets a line still being written returns its
                # start, and its rest as a line of its own once the daemon has written it.
                text = f.read()
            # The last piece, without its end, is still being written.
            lines = [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in lines if method is None or r["method"] == method]

    def wait_for(self, predicate, timeout=10, count=1):
        """Waits until count records satisfy predicate; returns them."""
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in self.records() if predicate(r)]
            if len(found) >= count or time.monotonic() > deadline:
                if len(found) < count:
                    raise AssertionError(f"expected {count} matching records, got {self.records()}")
                return found
            time.sleep(0.05)


class WireClient:
    """A bare client of the wire: handshake, calls, notifications and received pushes."""

    def __init__(self, endpoint, name="pytest", size_limit=DEFAULT_SIZE_LIMIT, timeout_ms=2000):
        import zmq

        self.zmq = zmq
        self.ctx = zmq.Context.instance()
        self.sock = self.ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 100)
        self.sock.connect(endpoint)
        self.timeout_ms = timeout_ms
        self.next_id = 1
        self.pushes = []
        hello = wire_pb2.Envelope()
        hello.hello.client_name = name
        hello.hello.api_versions.append(API_VERSION)
        hello.hello.size_limit = size_limit
        reply = self._round_trip(hello)
        assert reply is not None and reply.hello_reply.api_version == API_VERSION, reply

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _round_trip(self, envelope, frames=()):
        envelope.call_id = self.next_id
        self.next_id += 1
        self.sock.send_multipart([envelope.SerializeToString(), *frames])
        return self.receive(envelope.call_id)

    def receive(self, call_id=0, timeout_ms=None):
        """The answer to call_id (None on time-out); pushes met meanwhile go to self.pushes."""
        deadline = time.monotonic() + (timeout_ms or self.timeout_ms) / 1000
        while True:
            left = int((deadline - time.monotonic()) * 1000)
            if left <= 0 or not self.sock.poll(left):
                return None
            parts = self.sock.recv_multipart()
            env = wire_pb2.Envelope.FromString(parts[0])
            if env.call_id == 0:
                self.pushes.append(env)
            elif env.call_id == call_id:
                return env

    def call(self, method, request, response_type):
        """(status code, status message, response or None); code 0 when nothing came back."""
        env = wire_pb2.Envelope()
        env.rpc_request.method_id = method_id(method)
        env.rpc_request.payload = request.SerializeToString()
        env.rpc_request.call_type = wire_pb2.RpcRequest.CALL_TYPE_CALL
        reply = self._round_trip(env)
        if reply is None:
            return 0, "no answer", None
        r = reply.rpc_response
        return r.status_code, r.status_message, response_type.FromString(r.payload) if r.status_code == 1 else None

    def notify(self, method, request, request_id=None, frames=()):
        env = wire_pb2.Envelope()
        env.rpc_request.method_id = method_id(method) if isinstance(method, str) else method
        env.rpc_request.payload = request if isinstance(request, bytes) else request.SerializeToString()
        env.rpc_request.call_type = wire_pb2.RpcRequest.CALL_TYPE_NOTIFY
        if request_id is not None:
            env.rpc_request.daemon_request_id = request_id
        self.sock.send_multipart([env.SerializeToString(), *frames])

    def send_raw(self, *parts):
        self.sock.send_multipart(list(parts))
