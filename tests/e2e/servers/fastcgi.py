"""What the FastCGI servers share: nginx in front, or the harness's own FastCGI client."""

import signal

from .base import Server
from .client import fastcgi_request
from .paths import IS_ROOT, NGINX_BINARY
from .process import free_port


class Nginx:
    """nginx in front of a FastCGI server, everything (pid, logs, temp paths) in the server's directory."""

    def __init__(self, server, backend_port):
        self.server = server
        self.backend_port = backend_port
        self.port = free_port()

    def launch(self):
        d = self.server.dir
        error_log = d / "nginx-error.log"
        self.server.add_log(error_log)
        user = "user root root;\n" if IS_ROOT else ""
        temp = "".join(f"    {kind}_temp_path {d}/nginx-{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        params = "".join(f"            fastcgi_param {k} {v};\n" for k, v in {
            "QUERY_STRING": "$query_string", "REQUEST_METHOD": "$request_method",
            "CONTENT_TYPE": "$content_type", "CONTENT_LENGTH": "$content_length",
            "SCRIPT_NAME": "$fastcgi_script_name", "SCRIPT_FILENAME": "$document_root$fastcgi_script_name",
            "PATH_INFO": "$fastcgi_path_info", "REQUEST_URI": "$request_uri", "DOCUMENT_URI": "$document_uri",
            "DOCUMENT_ROOT": "$document_root", "SERVER_PROTOCOL": "$server_protocol",
            "REQUEST_SCHEME": "$scheme", "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": "nginx/$nginx_version", "REMOTE_ADDR": "$remote_addr",
            "REMOTE_PORT": "$remote_port", "SERVER_ADDR": "$server_addr", "SERVER_PORT": "$server_port",
            "SERVER_NAME": "$server_name"}.items())
        conf = d / "nginx.conf"
        conf.write_text(f"""daemon off;
{user}worker_processes 1;
pid {d}/nginx.pid;
error_log {error_log} warn;
events {{ worker_connections 512; }}
http {{
    access_log {d}/nginx-access.log;
{temp}    server {{
        listen 127.0.0.1:{self.port};
        server_name 127.0.0.1;
        root {self.server.app};
        index index.php;
        location ~ [^/]\\.php(/|$) {{
            fastcgi_split_path_info ^(.+?\\.php)(/.*)$;
            fastcgi_pass 127.0.0.1:{self.backend_port};
{params}        }}
    }}
}}
""")
        self.process = self.server.spawn("nginx", [NGINX_BINARY, "-p", d, "-e", error_log, "-c", conf], stop_signal=signal.SIGQUIT)

    def ready(self):
        return self.process.listens_on(self.port)


class _FastCgiServer(Server):
    """A FastCGI server on fcgi_port, reached directly with the harness's FastCGI client, or over HTTP
    through nginx when nginx=True (request() then goes to nginx; fastcgi_request() always goes direct)."""

    def __init__(self, ini=None, *, nginx=False, **kwargs):
        super().__init__(ini, **kwargs)
        self.use_nginx = nginx
        self.nginx = None
        self.fcgi_port = None

    def _launch(self):
        if self.use_nginx:
            self.nginx = Nginx(self, free_port())
            self.fcgi_port = self.nginx.backend_port
        else:
            self.fcgi_port = self.port
        self._launch_backend()
        if self.nginx:
            self.nginx.launch()
            self.port = self.nginx.port

    def _launch_backend(self):
        raise NotImplementedError

    def _ready(self):
        return self._backend_ready() and (self.nginx is None or self.nginx.ready())

    def _backend_ready(self):
        return self.backend.listens_on(self.fcgi_port)

    def fastcgi_request(self, method, path, headers=None, body=None, params=None, timeout=10.0):
        return fastcgi_request(("127.0.0.1", self.fcgi_port), method, path, headers, body, self.app, params,
                               timeout)

    def request(self, method, path, headers=None, body=None, timeout=10.0):
        if self.nginx:
            return super().request(method, path, headers, body, timeout)
        return self.fastcgi_request(method, path, headers, body, timeout=timeout)
