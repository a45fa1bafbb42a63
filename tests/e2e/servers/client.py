"""Requests to a server: HTTP, and FastCGI spoken directly the way a web server speaks it."""

import http.client
import json
import socket
import struct
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

from .paths import APP_DIR

@dataclass
class Response:
    status: int
    headers: list  # (name, value) pairs as received
    body: bytes
    stderr: bytes = b""  # what the script wrote to the FastCGI error stream

    def header(self, name):
        """The value of the first header called name (any case), or None."""
        name = name.lower()
        return next((v for k, v in self.headers if k.lower() == name), None)

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)


def http_request(port, method, path, headers=None, body=None, timeout=10.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return Response(resp.status, resp.getheaders(), resp.read())
    finally:
        conn.close()


_FCGI_BEGIN_REQUEST, _FCGI_END_REQUEST, _FCGI_PARAMS, _FCGI_STDIN, _FCGI_STDOUT, _FCGI_STDERR = 1, 3, 4, 5, 6, 7
_FCGI_RESPONDER = 1
_FCGI_MAX_CONTENT = 65535


def _fcgi_record(kind, content=b"", request_id=1):
    padding = -len(content) % 8
    return struct.pack(">BBHHBx", 1, kind, request_id, len(content), padding) + content + b"\0" * padding


def _fcgi_stream(kind, data):
    """A FastCGI stream: the data in records of at most 64 KiB, then the empty record that ends it."""
    chunks = [data[i:i + _FCGI_MAX_CONTENT] for i in range(0, len(data), _FCGI_MAX_CONTENT)]
    return b"".join(_fcgi_record(kind, c) for c in chunks + [b""])


def _fcgi_pair_length(n):
    return struct.pack(">B", n) if n < 128 else struct.pack(">I", n | 0x80000000)


def _fcgi_params(params):
    out = bytearray()
    for name, value in params.items():
        name, value = str(name).encode(), str(value).encode()
        out += _fcgi_pair_length(len(name)) + _fcgi_pair_length(len(value)) + name + value
    return bytes(out)


def _recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("FastCGI server closed the connection before the end of the request")
        data += chunk
    return bytes(data)


def _parse_cgi_output(stdout):
    """Splits CGI output into status, headers and body ("Status:" sets the status, 200 by default)."""
    head, sep, body = stdout.partition(b"\r\n\r\n")
    if not sep:
        head, sep, body = stdout.partition(b"\n\n")
    status, headers = 200, []
    for line in head.decode("latin-1").splitlines():
        name, _, value = line.partition(":")
        if name.lower() == "status":
            status = int(value.split()[0])
        elif name:
            headers.append((name, value.strip()))
    return status, headers, body


def fastcgi_request(address, method, path, headers=None, body=None, document_root=APP_DIR, params=None,
                    timeout=10.0):
    """Sends one request to a FastCGI responder at address ((host, port) or a socket path), the way a web
    server would, and returns its Response. The script is the path's first ".php" component (index.php
    for a path ending in "/"); what follows is PATH_INFO. params overrides or adds CGI variables."""
    url = urlsplit(path)
    uri_path = url.path or "/"
    if uri_path.endswith("/"):
        script, path_info = uri_path + "index.php", ""
    elif ".php" in uri_path:
        cut = uri_path.index(".php") + 4
        script, path_info = uri_path[:cut], uri_path[cut:]
    else:
        script, path_info = uri_path, ""
    body = body.encode() if isinstance(body, str) else (body or b"")
    headers = dict(headers or {})
    family = socket.AF_UNIX if isinstance(address, (str, Path)) else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(str(address) if family == socket.AF_UNIX else address)
        server_port = address[1] if family == socket.AF_INET else 80
        local_port = sock.getsockname()[1] if family == socket.AF_INET else 0
        cgi = {
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": "pallix-e2e",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "SERVER_NAME": "127.0.0.1",
            "SERVER_ADDR": "127.0.0.1",
            "SERVER_PORT": server_port,
            "REMOTE_ADDR": "127.0.0.1",
            "REMOTE_PORT": local_port,
            "REQUEST_SCHEME": "http",
            "REQUEST_METHOD": method,
            "REQUEST_URI": path,
            "DOCUMENT_URI": uri_path,
            "DOCUMENT_ROOT": str(document_root),
            "SCRIPT_NAME": script,
            "SCRIPT_FILENAME": f"{document_root}{script}",
            "QUERY_STRING": url.query,
            "HTTP_HOST": f"127.0.0.1:{server_port}",
        }
        if path_info:
            cgi["PATH_INFO"] = path_info
        if body or method in ("POST", "PUT", "PATCH"):
            cgi["CONTENT_LENGTH"] = len(body)
        for name, value in headers.items():
            key = name.upper().replace("-", "_")
            cgi[key if key in ("CONTENT_TYPE", "CONTENT_LENGTH") else "HTTP_" + key] = value
        cgi.update(params or {})
        begin = struct.pack(">HB5x", _FCGI_RESPONDER, 0)
        sock.sendall(_fcgi_record(_FCGI_BEGIN_REQUEST, begin) + _fcgi_stream(_FCGI_PARAMS, _fcgi_params(cgi))
                     + _fcgi_stream(_FCGI_STDIN, body))
        out, err = bytearray(), bytearray()
        while True:
            _, kind, _, length, padding = struct.unpack(">BBHHBx", _recv_exact(sock, 8))
            content = _recv_exact(sock, length + padding)[:length]
            if kind == _FCGI_STDOUT:
                out += content
            elif kind == _FCGI_STDERR:
                err += content
            elif kind == _FCGI_END_REQUEST:
                break
    status, response_headers, response_body = _parse_cgi_output(bytes(out))
    return Response(status, response_headers, response_body, bytes(err))
