#!/usr/bin/env bash
# Exit time of a process that serves one request and ends, as a CGI web server runs php-cgi:
# without the extension, with only the libraries the extension needs loaded (no module: what the
# dynamic loader and the kernel cost for them), with the extension and the development daemon
# running, and with it while the daemon is down. The configurations run in turns, one process
# each, so that what the rest of the machine does falls on all of them alike. Prints the mean and
# the 95th percentile of the whole run, start to exit, and the mean's difference to no extension.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_EXIT_RUNS:-40}
php_cgi=${PHP_CGI_BINARY:-php-cgi}
work=$(mktemp -d)
devd=
cleanup() { [ -n "$devd" ] && kill "$devd" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

. "$here/../scripts/ports.sh"

daemon_port=$(free_port)
"$build/pallix-devd" --listen "tcp://127.0.0.1:$daemon_port" --record /dev/null 2>/dev/null &
devd=$!
wait_port "$daemon_port"

# The libraries the module names, by the paths the loader finds (their own dependencies follow).
libraries=$(ldd "$build/pallix.so" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
  grep -E "$(readelf -d "$build/pallix.so" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd'|')" |
  paste -sd' ')

ext=("zend_extension=$build/pallix.so" "pallix.cache_dir=$work")
printf '%s\n' "${ext[@]}" "pallix.daemon_uri=tcp://127.0.0.1:$daemon_port" >"$work/daemon.ini"
printf '%s\n' "${ext[@]}" "pallix.daemon_uri=tcp://127.0.0.1:$(free_port)" >"$work/down.ini"
: >"$work/plain.ini"
configs=(plain libraries daemon down)
declare -A label=(
  [plain]="without the extension"
  [libraries]="its libraries alone, no module"
  [daemon]="with it, daemon running"
  [down]="with it, daemon down"
)

# run CONFIG: one request in a new process; prints its time start to exit in ms.
run() {
  local ini=$work/$1.ini preload= start
  [ "$1" = libraries ] && { ini=$work/plain.ini; preload=$libraries; }
  start=$EPOCHREALTIME
  LD_PRELOAD=$preload REQUEST_METHOD=GET SCRIPT_FILENAME="$here/app/index.php" REDIRECT_STATUS=200 \
    "$php_cgi" -n -c "$ini" >/dev/null 2>&1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f\n", (b - a) * 1000}'
}

for _ in $(seq "$runs"); do
  for config in "${configs[@]}"; do run "$config" >>"$work/$config.times"; done
done

# summary CONFIG: "mean p95" in ms.
summary() {
  sort -n "$work/$1.times" | awk '{t[NR] = $1; s += $1} END {printf "%.1f %.1f", s / NR, t[int(NR * 0.95 + 0.5)]}'
}
base=$(summary plain)
printf '%-36s %10s %10s %10s\n' "php-cgi, one request per process" "mean ms" "p95 ms" "+ms mean"
for config in "${configs[@]}"; do
  read -r mean p95 <<<"$(summary "$config")"
  printf '%-36s %10s %10s %10s\n' "${label[$config]}:" "$mean" "$p95" \
    "$(awk -v a="$mean" -v b="${base%% *}" 'BEGIN {printf "%+.1f", a - b}')"
done
