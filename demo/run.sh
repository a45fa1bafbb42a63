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
pallix.pryx.plugin_dir=$work/plugins
extension=pdo
extension=pdo_sqlite
extension=sqlite3
INI
# Toolbar plugins must lie where nobody else can write: a copy inside the private work folder.
cp -r "$here/plugins" "$work/plugins"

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

echo "== the developer toolbar: a token minted with the key that demo/monitor-config.json pushes"
token=$("$build/pallix-devd" --config "$here/monitor-config.json" --mint-token demo --token-ttl 600)
echo "token: $token"
fetch() {
  php -r '$c = stream_context_create(["http" => ["ignore_errors" => true]]);
          $body = file_get_contents($argv[1], false, $c);
          foreach ($http_response_header as $h) if (stripos($h, "set-cookie") === 0) echo "  ", $h, "\n";
          echo "  body: ", json_encode($body), "\n";' "http://127.0.0.1:$web_port$1"
}
# The key reaches the server with the worker's first configuration.
for _ in $(seq 1 20); do
  fetch "/toolbar.php?pryxtok=$token" >/dev/null
  grep -q 'PryxService/Notify' "$work/record.jsonl" 2>/dev/null && break
  sleep 0.2
done
echo "== GET /sql.php?pryxtok=TOKEN (SQLite through SQLite3 and PDO: the SQL capture reports every statement)"
fetch "/sql.php?pryxtok=$token"

echo "== GET /toolbar.php?pryxtok=TOKEN (served: the cookie is refreshed beside the application's own)"
fetch "/toolbar.php?pryxtok=$token"
echo "== GET /toolbar.php without a token, and with a forged one (same page, nothing reported)"
fetch "/toolbar.php"
fetch "/toolbar.php?pryxtok=${token%?}0"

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
echo "== what the last toolbar request reported:"
python3 - "$work/record.jsonl" <<'PY'
import base64, json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
served = [r for r in records if "functions" in (r["message"] or {})]
if not served:
    sys.exit("no toolbar report")
rid = served[-1]["request_id"]
text = lambda b: base64.b64decode(b).decode("utf-8", "replace")
for r in records:
    m = r["message"] or {}
    if r.get("request_id") != rid:
        continue
    if "rinit_data" in m:
        req = m["rinit_data"]["request"]
        print("request headers:", {text(e["string_key"]): text(e["value"]["string_value"]) for e in req.get("headers", {}).get("elements", [])})
    if "rshutdown_data" in m:
        resp = m["rshutdown_data"]["response"]
        print("response headers:", [text(e["string_key"]) + ":" + text(e["value"]["string_value"]) for e in resp.get("headers", {}).get("elements", [])])
        print("response body:", json.dumps(resp.get("body", {}).get("body", "")))
    if "error_data" in m and "error" in m["error_data"]:
        e = m["error_data"]["error"]
        print("PRYX_ERROR:", e["type"]["name"], text(e["message"]), "backtrace:",
              [text(f["function"]["name"]) for f in e.get("stack_trace", {}).get("frames", [])])
    if "storage" in m:
        s = m["storage"]
        print("PRYX_STORAGE", text(s["namespace"]) + ":", {text(d["key"]): [json.loads(text(x)) for x in d.get("rows", [])] for d in s["data"]})
    if "functions" in m:
        for f in m["functions"]["functions"]:
            st = f["stats"]
            print(f"PRYX_FUNCTIONS {text(f['name']):<20} calls={st['times_called']:<3} inclusive={st.get('inclusive_time', '0s'):<12} exclusive={st.get('exclusive_time', '0s')}")
PY
echo "== PRYX_SQL_QUERIES of GET /sql.php:"
python3 - "$work/record.jsonl" <<'PY'
import base64, json, sys
text = lambda b: base64.b64decode(b).decode("utf-8", "replace") if b else ""
for line in open(sys.argv[1]):
    sql = (json.loads(line)["message"] or {}).get("sql_queries")
    if not sql:
        continue
    for c in sql.get("connections", []):
        print(f"connection {c['connection_id']}: {c.get('driver_type', 'SQL_DRIVER_PDO')} {text(c.get('dsn'))}")
    for t in sql.get("transactions", []):
        print(f"transaction {t['transaction_id']}: affected rows {t.get('affected_rows')} in {t['duration']}")
    for q in sql["queries"]:
        error = f" error={text(q['error']['message'])!r}" if "error" in q else ""
        print(f"  [conn {q.get('connection_id', '-')} tx {q.get('transaction_id', '-')}] "
              f"{q.get('statement_type', 'SQL_SELECT'):<12} {q.get('status', 'SQL_SUCCESS'):<12} "
              f"rows={q.get('affected_rows', '?'):<3} {q['duration']:<12} {text(q.get('sql'))!r}{error}")
PY
echo "== the code trace of the request with dump_data=1 (build/pallix-trace):"
for trace in "$work"/traces/*.trace; do
  [ -e "$trace" ] && "$build/pallix-trace" "$trace"
done
echo "== the extension logged:"
cat "$work/pallix.log"
