#!/usr/bin/env bash
# The cost of a worker's start and end: php-fpm behind nginx with its workers recycled every 3
# requests (pm.max_requests), driven by wrk, without the extension, with it and the development
# daemon running, and with it while the daemon is down. Prints requests per second and the ratio
# against the run without the extension.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
duration=${BENCH_DURATION:-5s}
workers=${BENCH_RECYCLE_WORKERS:-4}
php_fpm=${PHP_FPM_BINARY:-$(command -v php-fpm8.2 || command -v php-fpm)}
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

. "$here/../scripts/ports.sh"
. "$here/compare.sh"

# As root both servers keep root's identity, so that they read the build tree wherever it is.
as_root=()
nginx_user=""
if [ "$(id -u)" = 0 ]; then as_root=(-R); nginx_user="user root;"; fi

# run NAME INI-LINES: serves the bench app through nginx and php-fpm with the given ini and prints
# requests per second.
run() {
  local dir="$work/$1" fcgi_port http_port fpm nginx rps
  mkdir -p "$dir"
  fcgi_port=$(free_port)
  http_port=$(free_port)
  printf '%s\n' "${@:2}" >"$dir/php.ini"
  cat >"$dir/php-fpm.conf" <<CONF
[global]
pid = $dir/php-fpm.pid
error_log = $dir/php-fpm.log
[bench]
$( [ -n "$nginx_user" ] && printf 'user = root\ngroup = root\n' )
listen = 127.0.0.1:$fcgi_port
pm = static
pm.max_children = $workers
pm.max_requests = 3
CONF
  cat >"$dir/nginx.conf" <<CONF
daemon off;
$nginx_user
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log warn;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path $dir/body;
    fastcgi_temp_path $dir/fastcgi;
    proxy_temp_path $dir/proxy;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    server {
        listen 127.0.0.1:$http_port;
        root $here/app;
        location / {
            fastcgi_pass 127.0.0.1:$fcgi_port;
            fastcgi_param SCRIPT_FILENAME $here/app/index.php;
            fastcgi_param SCRIPT_NAME /index.php;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param REQUEST_URI \$request_uri;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_param SERVER_NAME 127.0.0.1;
            fastcgi_param SERVER_PORT $http_port;
            fastcgi_param REMOTE_ADDR \$remote_addr;
        }
    }
}
CONF
  PHP_INI_SCAN_DIR= "$php_fpm" -F -y "$dir/php-fpm.conf" -c "$dir/php.ini" "${as_root[@]}" >/dev/null 2>&1 &
  fpm=$!
  nginx -p "$dir" -e "$dir/nginx-error.log" -c "$dir/nginx.conf" >/dev/null 2>&1 &
  nginx=$!
  pids+=($fpm $nginx)
  wait_port "$fcgi_port"
  wait_port "$http_port"
  wrk -t2 -c8 -d1s "http://127.0.0.1:$http_port/" >/dev/null   # warm-up
  rps=$(wrk -t2 -c8 -d"$duration" "http://127.0.0.1:$http_port/" | awk '/Requests\/sec/ {print $2}')
  # SIGQUIT: both end gracefully, php-fpm's workers with their queued messages.
  kill -QUIT "$nginx" "$fpm"; wait "$nginx" "$fpm" 2>/dev/null || true
  echo "$rps"
}

compare "php-fpm, $workers workers recycled every 3 requests"
