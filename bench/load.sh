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
. "$here/compare.sh"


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

compare "php -S, 4 workers, wrk -c8"
