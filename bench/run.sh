#!/usr/bin/env bash
# The benchmarks: `make bench` runs this script with the build directory as its argument.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../scripts/ports.sh"

# --- The cost of one enqueue on the request thread, with the worker draining against a running
#     development daemon.
echo "== enqueue: one call handed to the message queue (goal: under 200 ns per enqueue on the request thread)"
port=$(free_port)
"$build/pallix-devd" --listen "tcp://127.0.0.1:$port" --record /dev/null 2>/dev/null &
devd=$!
trap 'kill "$devd" 2>/dev/null || true' EXIT
wait_port "$port"
PALLIX_DAEMON_URI="tcp://127.0.0.1:$port" "$build/enqueue_bench" --benchmark_counters_tabular=true
kill "$devd"; wait "$devd" 2>/dev/null || true
trap - EXIT

# --- The cost of recording one call and its return into a code trace.
echo
echo "== checkpoint: one traced call and its return written into the trace buffer"
"$build/checkpoint_bench"

# --- The cost the extension adds to a request: a load benchmark against a real server.
echo
echo "== load: requests per second with and without the extension (goal: a small share of PHP's throughput; a slow or absent daemon costs none)"
"$here/load.sh" "$build"

# --- What a worker's start and end cost, where the server recycles its workers.
echo
echo "== recycling: php-fpm with workers recycled every 3 requests (goal: at least 0.7x the requests per second of no extension, daemon up and down)"
BENCH_MAX_REQUESTS=3 "$here/load.sh" "$build"

# --- The cost of the engine hooks, in instructions.
echo
echo "== hooks: instructions under php-cgi with the opcode cache, without and with the extension"
"$here/hooks_callgrind.sh" "$build"
# --- The time a process that serves one request takes to end.
echo
echo "== exit: a one-request process with and without the extension (goal: within 5 ms of no extension, daemon up and down)"
"$here/exit_time.sh" "$build"
