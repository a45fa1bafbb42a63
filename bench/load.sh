#!/usr/bin/env bash
# Request cost of the extension as an operator sees it: wrk against php-fpm behind nginx, with the
# opcode cache on. Without the extension, and with every feature at its defaults and the bench
# rules loaded (five function rules on named functions and the request and error rules, none of
# which fires): with the development daemon running (it pushes the rules), and with it down (the
# rules come from the configuration cache). Each configuration runs BENCH_ROUNDS times, in turns,
# so that what the rest of the machine does falls on all of them alike; the median counts. Prints
# requests per second and the CPU time of the workers per request, each with its ratio against the
# run without the extension. php-fpm loads the distribution's extensions (its conf.d), as an
# operator runs it. BENCH_MAX_REQUESTS=N recycles every worker after N requests (pm.max_requests),
# so that each worker's start and end count too.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-3}
workers=4 connections=16
max_requests=${BENCH_MAX_REQUESTS:-0}
php_fpm=${PHP_FPM_BINARY:-/usr/sbin/php-fpm8.2}
nginx=${NGINX_BINARY:-/usr/sbin/nginx}
opcache="$(php-config --extension-dir)/opcache.so"
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../scripts/ports.sh"

# The app served from a copy that a server dropping privileges can read.
cp -r "$here/app" "$work/app"
chmod -R a+rX "$work/app"
mkdir -m 777 "$work/cache"
user=""
[ "$(id -u)" = 0 ] && user=$'user = root\ngroup = root'

daemon_port=$(free_port)
"$build/pallix-devd" --listen "tcp://127.0.0.1:$daemon_port" --record /dev/null --config "$here/rules.json" \
  2>/dev/null &
devd=$!
pids+=("$devd")
wait_port "$daemon_port"

# serve NAME INI-LINES...: starts php-fpm (a static pool) behind nginx for the configuration; the
# port nginx listens on goes to NAME.port. stop NAME ends both.
serve() {
  local name=$1 dir="$work/$1" fcgi http
  shift
  mkdir -p "$dir"
  fcgi=$(free_port)
  http=$(free_port)
  printf '%s\n' "zend_extension=$opcache" opcache.enable=1 opcache.validate_timestamps=0 "$@" >"$dir/php.ini"
  cat >"$dir/php-fpm.conf" <<CONF
[global]
pid = $dir/php-fpm.pid
error_log = $dir/php-fpm.log
[bench]
$user
listen = 127.0.0.1:$fcgi
pm = static
pm.max_children = $workers
pm.max_requests = $max_requests
CONF
  cat >"$dir/nginx.conf" <<CONF
daemon off;
$([ "$(id -u)" = 0 ] && echo "user root root;")
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log warn;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path $dir/nginx-body;
    proxy_temp_path $dir/nginx-proxy;
    fastcgi_temp_path $dir/nginx-fastcgi;
    uwsgi_temp_path $dir/nginx-uwsgi;
    scgi_temp_path $dir/nginx-scgi;
    server {
        listen 127.0.0.1:$http;
        root $work/app;
        location ~ \.php$ {
            fastcgi_pass 127.0.0.1:$fcgi;
            fastcgi_keep_conn on;
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
        }
    }
}
CONF
  "$php_fpm" -F -y "$dir/php-fpm.conf" -c "$dir/php.ini" $([ "$(id -u)" = 0 ] && echo -R) >/dev/null 2>&1 &
  server_pids[$name]="$!"
  "$nginx" -p "$dir" -e "$dir/nginx-error.log" -c "$dir/nginx.conf" >/dev/null 2>&1 &
  server_pids[$name]+=" $!"
  pids+=(${server_pids[$name]})
  wait_port "$fcgi"
  wait_port "$http"
  echo "$http" >"$work/$name.port"
}

# Both masters end gracefully on SIGQUIT.
stop() {
  local p
  for p in ${server_pids[$1]}; do
    kill -QUIT "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}

# CPU time (user and system, in clock ticks) of a php-fpm master's workers, all their threads
# included: those running now, and those that it has reaped (recycled workers).
workers_cpu_ticks() {
  local master=$1 total pid
  total=$(awk '{ print $16 + $17 }' "/proc/$master/stat")
  for pid in $(pgrep -P "$master"); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# measure NAME: one wrk run against the configuration, after a warm-up that fills the opcode
# cache and starts every worker's connection to the daemon; prints its requests per second and
# the CPU time its workers spent per request in microseconds ("rps/us"), which depends far less
# on what else the machine runs.
measure() {
  local url="http://127.0.0.1:$(cat "$work/$1.port")/index.php" master=${server_pids[$1]%% *} before out after
  wrk -t2 -c"$connections" -d1s "$url" >/dev/null
  before=$(workers_cpu_ticks "$master")
  out=$(wrk -t2 -c"$connections" -d"$duration" "$url")
  after=$(workers_cpu_ticks "$master")
  echo "$out" | awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { requests = $1 } /Requests\/sec/ { rps = $2 }
    END { printf "%s/%.0f", rps, requests ? ticks * 1e6 / hz / requests : 0 }'
}

ext=("zend_extension=$build/pallix.so" "pallix.cache_dir=$work/cache" "pallix.log_file=$work/pallix.log")
configs=(plain daemon down)
declare -A ini=(
  [plain]=""
  [daemon]="${ext[*]} pallix.daemon_uri=tcp://127.0.0.1:$daemon_port"
  [down]="${ext[*]} pallix.daemon_uri=tcp://127.0.0.1:$(free_port)"
)
declare -A label=(
  [plain]="without the extension"
  [daemon]="defaults, rules, daemon running"
  [down]="defaults, rules, daemon down"
)
declare -A results cpu server_pids
for config in "${configs[@]}"; do
  # shellcheck disable=SC2086
  serve "$config" ${ini[$config]}
done
# The daemon's rules reach the cache before the first measured request (the daemon-down
# configuration reads them from there).
for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$(cat "$work/daemon.port")/index.php" || true
  [ -s "$work/cache/.pallix_config_cache" ] && break
  sleep 0.1
done
for _ in $(seq 1 "$rounds"); do
  for config in "${configs[@]}"; do
    result=$(measure "$config")
    results[$config]+="${result%/*} "
    cpu[$config]+="${result#*/} "
  done
done
for config in "${configs[@]}"; do stop "$config"; done
loaded=$(grep -c "Loaded monitoring rules" "$work/pallix.log" || true)

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
base=$(echo "${results[plain]}" | median)
base_cpu=$(echo "${cpu[plain]}" | median)
title="php-fpm behind nginx, $workers workers, wrk -c$connections"
[ "$max_requests" != 0 ] && title="php-fpm behind nginx, $workers workers recycled every $max_requests requests, wrk -c$connections"
printf '%-34s %12s %8s %14s %8s   %s\n' "$title" "requests/s" "ratio" "worker CPU/req" "ratio" \
  "(medians of $rounds; each round's requests/s)"
for config in "${configs[@]}"; do
  value=$(echo "${results[$config]}" | median)
  us=$(echo "${cpu[$config]}" | median)
  printf '%-34s %12s %8s %11s us %8s   %s\n' "${label[$config]}:" "$value" \
    "$(awk -v a="$value" -v b="$base" 'BEGIN {printf "%.3f", a / b}')" "$us" \
    "$(awk -v a="$us" -v b="$base_cpu" 'BEGIN {printf "%.3f", b ? a / b : 0}')" "${results[$config]}"
done
if [ "$max_requests" != 0 ]; then
  echo "  goal: at least 0.7x the requests per second without the extension, daemon running and down"
else
  echo "  goal: defaults with the rules loaded at least 0.90x the requests per second without the extension"
  echo "  the rules were loaded by $loaded of the $((2 * workers)) workers with the extension"
fi
