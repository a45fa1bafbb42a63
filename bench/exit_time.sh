#!/usr/bin/env bash
# Exit time of a process that serves one request and ends, as a CGI web server runs php-cgi:
# without the extension, with it and the development daemon running, and with it while the
# daemon is down. Prints the mean and the 95th percentile of the whole run, start to exit.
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

# measure NAME INI-LINES...: runs one request per process, $runs times; prints "mean p95" in ms.
measure() {
  local ini="$work/$1.ini" times=() start
  printf '%s\n' "${@:2}" >"$ini"
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    REQUEST_METHOD=GET SCRIPT_FILENAME="$here/app/index.php" REDIRECT_STATUS=200 \
      "$php_cgi" -n -c "$ini" >/dev/null 2>&1
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", (b - a) * 1000}')")
  done
  printf '%s\n' "${times[@]}" | sort -n |
    awk '{t[NR] = $1; s += $1} END {printf "%.1f %.1f", s / NR, t[int(NR * 0.95 + 0.5)]}'
}

ext=("zend_extension=$build/pallix.so" "pallix.daemon_uri=tcp://127.0.0.1:$daemon_port"
     "pallix.cache_dir=$work")
base=$(measure plain "")
up=$(measure daemon "${ext[@]}")
kill "$devd"; wait "$devd" 2>/dev/null || true; devd=
down=$(measure down "${ext[@]}")

printf '%-36s %10s %10s\n' "php-cgi, one request per process" "mean ms" "p95 ms"
for row in "without the extension:$base" "with it, daemon running:$up" "with it, daemon down:$down"; do
  name=${row%%:*}; figures=${row##*:}
  printf '%-36s %10s %10s\n' "$name" ${figures}
done
