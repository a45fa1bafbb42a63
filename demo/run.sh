#!/usr/bin/env bash
# The demonstration: the extension, loaded into `php -S`, reports to the development daemon.
# Starts pallix-devd and the PHP built-in server on free loopback ports, sends a few requests,
# prints what the daemon recorded, then stops both.
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../scripts/ports.sh"

daemon_port=$(free_port)
web_port=$(free_port)
endpoint="tcp://127.0.0.1:$daemon_port"

echo "== starting pallix-devd on $endpoint"
"$build/pallix-devd" --listen "$endpoint" --record "$work/record.jsonl" --trace-dir "$work/traces" \
  --config "$here/monitor-config.json" 2>"$work/devd.log" &
pids+=($!)
wait_port "$daemon_port"

cat >"$work/php.ini" <<INI
zend_extension=$build/pallix.so
pallix.daemon_uri=$endpoint
pallix.log_file=$work/pallix.log
pallix.log_verbosity_level=2
pallix.cache_dir=$work
pallix.codetracing.enable_request=1
INI

echo "== starting php -S on 127.0.0.1:$web_port with the extension"
php -n -c "$work/php.ini" -S "127.0.0.1:$web_port" -t "$here/app" >"$work/php-server.log" 2>&1 &
pids+=($!)
wait_port "$web_port"

for path in "/" "/?name=Pallix" "/?missing=1" "/?name=Trace&dump_data=1"; do
  echo "== GET $path"
  php -r '$c = stream_context_create(["http" => ["ignore_errors" => true]]);
          echo file_get_contents($argv[1], false, $c);' "http://127.0.0.1:$web_port$path"
done

echo "== monitoring rules from demo/monitor-config.json: GET /report.php until an event fires"
for _ in $(seq 1 20); do
  php -r 'echo file_get_contents($argv[1]);' "http://127.0.0.1:$web_port/report.php"
  grep -q 'MonitorService/Notify' "$work/record.jsonl" 2>/dev/null && break
  sleep 0.2
done

echo "== the job-queue client from the command line"
php -n -c "$work/php.ini" "$here/jobqueue.php"

# Give the worker a moment to hand the last messages to the daemon.
sleep 1
echo "== the daemon recorded:"
python3 - "$work/record.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(f"{r['method']:<48} request_id={r.get('request_id', '-'):<4} {json.dumps(r['message'])[:110]}")
PY
echo "== the code trace of the request with dump_data=1 (build/pallix-trace):"
for trace in "$work"/traces/*.trace; do
  [ -e "$trace" ] && "$build/pallix-trace" "$trace"
done
echo "== the extension logged:"
cat "$work/pallix.log"
