#!/usr/bin/env bash
# Request cost of the extension: wrk against `php -S` without the extension, with it and the
# development daemon running, and with it while the daemon is down. Prints requests per second and
# the ratio against the run without the extension.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
duration=${BENCH_DURATION:-5s}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

. "$here/../scripts/ports.sh"

daemon_port=$(free_port)
"$build/pallix-devd" --listen "tcp://127.0.0.1:$daemon_port" --record /dev/null 2>/dev/null &
devd=$!
pids+=($devd)
wait_port "$daemon_port"

# run NAME INI-LINES: serves the bench app with the given ini and prints requests per second.
run() {
  local port ini server rps
  port=$(free_port)
  ini="$work/$1.ini"
  printf '%s\n' "${@:2}" >"$ini"
  # A process group of its own (setsid), so that its workers end with it.
  PHP_CLI_SERVER_WORKERS=4 setsid php -n -c "$ini" -S "127.0.0.1:$port" -t "$here/app" >/dev/null 2>&1 &
  server=$!
  trap 'kill -INT -- "-$server" 2>/dev/null' EXIT
  wait_port "$port"
  wrk -t2 -c8 -d1s "http://127.0.0.1:$port/" >/dev/null   # warm-up
  rps=$(wrk -t2 -c8 -d"$duration" "http://127.0.0.1:$port/" | awk '/Requests\/sec/ {print $2}')
  # The workers do not hear of a signal to the master: the whole group ends, as on Ctrl-C.
  kill -INT -- "-$server"; wait "$server" 2>/dev/null || true
  trap - EXIT
  echo "$rps"
}

ext=("zend_extension=$build/pallix.so" "pallix.daemon_uri=tcp://127.0.0.1:$daemon_port" "pallix.cache_dir=$work")
base=$(run plain "")
with=$(run daemon "${ext[@]}")
kill "$devd"; wait "$devd" 2>/dev/null || true
down=$(run down "${ext[@]}")

printf '%-32s %12s %8s\n' "php -S, 4 workers, wrk -c8" "requests/s" "ratio"
for row in "without the extension:$base" "with it, daemon running:$with" "with it, daemon down:$down"; do
  name=${row%%:*}; rps=${row##*:}
  printf '%-32s %12s %8s\n' "$name" "$rps" "$(awk -v a="$rps" -v b="$base" 'BEGIN {printf "%.3f", a / b}')"
done
