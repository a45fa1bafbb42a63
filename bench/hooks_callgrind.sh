#!/usr/bin/env bash
# The cost of the engine hooks, as instruction counts (callgrind: stable on a shared machine) per
# request in a warm process (the difference between runs of a few more and a few fewer requests,
# so that start-up and the first compilation are left out), with the opcode cache on, for a
# call-heavy script and a page of an application's shape.
# Under php-cgi (-T), every configuration an operator gets: without the extension; with the
# per-call features (code tracing, monitoring, the toolbar) off at start-up, where no call
# observer is registered; every feature at its defaults with no rule; the defaults with five
# function rules on named functions and the request and error rules, loaded from the
# configuration cache, none of which fires, with and without the developer toolbar (the cache is
# filled once through the development daemon); a request that the toolbar serves (a token that the
# cached key grants); and every request traced. The opcode cache takes the freshly written scripts at once
# (file_update_protection=0).
# Under the embedded engine (hooks_embed_bench, which can register callbacks): without the
# extension, with no callback registered and with a trivial callback on every list.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/calls.php" <<'PHP'
<?php
function add($a, $b) { return $a + $b; }
function work($n) { $t = 0; for ($i = 0; $i < $n; $i++) { $t = add($t, strlen("x$i")); } return $t; }
echo work(200000), "\n";
PHP

mkdir -p "$work/lib"
for i in $(seq 1 20); do
  cat >"$work/lib/c$i.php" <<PHP
<?php
class C$i { private array \$rows = []; function add(\$k, \$v) { \$this->rows[\$k] = htmlspecialchars((string)\$v); return \$this; }
  function render() { \$out = ''; foreach (\$this->rows as \$k => \$v) { \$out .= sprintf('<li>%s: %s</li>', \$k, \$v); } return \$out; } }
PHP
done
cat >"$work/page.php" <<'PHP'
<?php
for ($i = 1; $i <= 20; $i++) { require __DIR__ . "/lib/c$i.php"; }
ob_start();
for ($i = 1; $i <= 20; $i++) { $c = "C$i"; $o = new $c; for ($j = 0; $j < 50; $j++) { $o->add("k$j", $j * $i); } echo $o->render(); }
echo strlen(ob_get_clean()), "\n";
PHP

# 1000 SQLite queries, half through PDO (prepared, bound, executed), half through SQLite3.
cat >"$work/queries.php" <<'PHP'
<?php
$pdo = new PDO("sqlite::memory:");
$pdo->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
$insert = $pdo->prepare("INSERT INTO t (v) VALUES (:v)");
for ($i = 0; $i < 500; $i++) { $insert->bindValue(":v", "row $i"); $insert->execute(); }
$db = new SQLite3(":memory:");
$db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
for ($i = 0; $i < 498; $i++) { $db->exec("INSERT INTO t (v) VALUES ('row $i')"); }
echo $db->querySingle("SELECT COUNT(*) FROM t"), "\n";
PHP

# Requests run for the two measurements of each variant; the difference is divided by the gap.
# The first request's own work varies from process to process by some ten thousand instructions
# (what the allocator meets then depends on the timing of the queue's worker thread): under
# php-cgi the light scripts run more requests, so that it weighs little on their figure.
fewer=2 more=4
declare -A cgi_more=([calls]=4)
opcache="$(php-config --extension-dir)/opcache.so"

# Instructions of the request thread of one process (the queue's worker thread is left out: it
# works beside the request, not in it), counted only inside the functions that run a request
# (the process's start and end vary from run to run with what its threads did meanwhile):
# the SAPI's request steps under php-cgi, the harness's own steps in the embedded engine.
cgi_request=(--toggle-collect=php_request_startup --toggle-collect=php_execute_script
             --toggle-collect=php_request_shutdown)
embedded_request=(--toggle-collect=php_request_startup "--toggle-collect=pallix_embed::Request::run_file*"
                  --toggle-collect=php_request_shutdown)
request_steps=("${cgi_request[@]}")
# Every run sees a web request's variables as a web server passes them (those nginx sends, and a
# browser's headers) in place of the caller's environment: the extension reads the request's
# server variables, whose number would otherwise make its figures depend on who runs them.
web_request=(REDIRECT_STATUS=1 REQUEST_METHOD=GET SERVER_SOFTWARE=nginx SERVER_PROTOCOL=HTTP/1.1
             SERVER_NAME=localhost SERVER_ADDR=127.0.0.1 SERVER_PORT=80 REMOTE_ADDR=127.0.0.1
             REMOTE_PORT=51234 REQUEST_SCHEME=http HTTP_HOST=localhost HTTP_USER_AGENT=Mozilla/5.0
             HTTP_ACCEPT=text/html HTTP_ACCEPT_LANGUAGE=en HTTP_ACCEPT_ENCODING=gzip
             HTTP_CONNECTION=keep-alive)
process_instructions() {
  local out="$work/callgrind.out" script=${SCRIPT_FILENAME:-}
  rm -f "$out"*
  env -i PATH="$PATH" "${web_request[@]}" "SCRIPT_FILENAME=$script" "SCRIPT_NAME=/${script##*/}" \
    "REQUEST_URI=/${script##*/}" "DOCUMENT_ROOT=${script%/*}" "QUERY_STRING=${QUERY_STRING:-}" \
    valgrind --tool=callgrind --separate-threads=yes "${request_steps[@]}" \
    --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  awk '/^summary:/ { print $2; exit }' "$out"-01
}

# Instructions of one warm request: per_request COMMAND... where @N@ in COMMAND is the count.
per_request() {
  local a b
  a=$(process_instructions "${@//@N@/$fewer}")
  b=$(process_instructions "${@//@N@/$more}")
  echo $(( (b - a) / (more - fewer) ))
}

# php-cgi running script N times with the given extra engine options.
cgi() {
  local script=$1; shift
  local more=${cgi_more[$(basename "$script" .php)]:-10}
  local -x SCRIPT_FILENAME=$script
  per_request php-cgi -n -d "zend_extension=$opcache" -d opcache.enable=1 -d opcache.enable_cli=1 \
    -d opcache.file_update_protection=0 "$@" \
    -q -T @N@ "$script"
}

embedded() {
  local request_steps=("${embedded_request[@]}")
  per_request "$build/hooks_embed_bench" "$1" @N@ "$2" "$opcache"
}

# ratio NAME BASE VALUE GOAL: one column of a result line.
ratio() {
  awk -v n="$1" -v b="$2" -v v="$3" -v g="$4" \
    'BEGIN { printf "  %s: %11d (%.3f%s)", n, v, v / b, g == "" ? "" : ", goal " g }'
}

# Monitoring rules (rules.json): five on named functions that the scripts never call slowly and
# whose errors they never raise, and the request and error rules.
cp "$(dirname "$0")/rules.json" "$work/rules.json"
. "$(dirname "$0")/../scripts/ports.sh"
port=$(free_port)
mkdir -p "$work/cache"
"$build/pallix-devd" --listen "tcp://127.0.0.1:$port" --record /dev/null --config "$work/rules.json" 2>/dev/null &
devd=$!
wait_port "$port"
echo '<?php usleep(300000);' >"$work/wait.php"
for _ in $(seq 1 50); do
  REDIRECT_STATUS=1 php-cgi -n -d "zend_extension=$build/pallix.so" -d "pallix.daemon_uri=tcp://127.0.0.1:$port" \
    -d "pallix.cache_dir=$work/cache" -q "$work/wait.php" >/dev/null 2>&1
  [ -s "$work/cache/.pallix_config_cache" ] && break
done
kill "$devd"; wait "$devd" 2>/dev/null || true
# A developer-toolbar token that the cached key grants.
token=$("$build/pallix-devd" --config "$work/rules.json" --mint-token bench --token-ttl 86400)

ext=(-d "zend_extension=$build/pallix.so" -d pallix.daemon_uri=tcp://127.0.0.1:9)
per_call_off=(-d pallix.monitor.enable=0 -d pallix.codetracing.enable=0 -d pallix.pryx.enable=0)
# Code tracing recording every user call of each request ("dump_data=1", into a buffer large
# enough for the whole run).
trace=(-d pallix.codetracing.enable_request=1 -d pallix.codetracing.max_freq=0 -d pallix.codetracing.buffer_size=256M)
# Goals against no extension. The engine's own floor with a call observer registered (every
# call runs the observing variant of the virtual machine) is about 1.19 for the call-heavy
# script and 1.12 for the page.
declare -A goal_off=([calls]=1.01 [page]=1.01) goal_rules=([calls]=1.25 [page]=1.15)
declare -A goal_traced=([calls]=3 [page]=3) goal_trivial=([calls]=1.50 [page]=)
declare -A goal_toolbar=([calls]= [page]=3)
echo "instructions per warm request, and the ratio to no extension:"
closing=""
for script in calls page; do
  base=$(cgi "$work/$script.php")
  line=$(printf "%-5s php-cgi   without: %11d" "$script" "$base")
  line+=$(ratio "per-call features off" "$base" "$(cgi "$work/$script.php" "${ext[@]}" "${per_call_off[@]}")" \
                "${goal_off[$script]}")
  defaults=$(cgi "$work/$script.php" "${ext[@]}")
  line+=$(ratio "defaults" "$base" "$defaults" "")
  line+=$(ratio "five function rules" "$base" "$(cgi "$work/$script.php" "${ext[@]}" -d "pallix.cache_dir=$work/cache")" \
                "${goal_rules[$script]}")
  # The same without the toolbar: a request without a token must cost what it costs here.
  line+=$(ratio "rules, toolbar off" "$base" \
                "$(cgi "$work/$script.php" "${ext[@]}" -d "pallix.cache_dir=$work/cache" -d pallix.pryx.enable=0)" "")
  # A request that the toolbar serves: every function wrapped and timed.
  served=$(QUERY_STRING="pryxtok=$token" cgi "$work/$script.php" "${ext[@]}" -d "pallix.cache_dir=$work/cache")
  line+=$(ratio "toolbar served" "$base" "$served" "${goal_toolbar[$script]}")
  # The query string asks for the trace.
  traced=$(QUERY_STRING=dump_data=1 cgi "$work/$script.php" "${ext[@]}" "${trace[@]}")
  line+=$(ratio "traced" "$base" "$traced" "${goal_traced[$script]}")
  echo "$line"
  closing+=$(printf "\n  %-5s defaults: %.3fx the instructions of no extension" "$script" \
             "$(awk -v b="$base" -v v="$defaults" 'BEGIN { print v / b }')")
  base=$(embedded none "$work/$script.php")
  line=$(printf "%-5s embedded  without: %11d" "$script" "$base")
  line+=$(ratio "observer, nothing registered" "$base" "$(embedded hooks "$work/$script.php")" "")
  line+=$(ratio "trivial callback on every list" "$base" "$(embedded callbacks "$work/$script.php")" \
                "${goal_trivial[$script]}")
  echo "$line"
done
echo "closing note, the defaults column (every feature at its defaults, no rule):$closing"

# The SQL capture: 1000 queries, without a token (the capture must cost nothing: as with it off)
# and in a served request, with and without the capture; the difference is its cost per query.
sqlite=(-d extension=pdo -d extension=pdo_sqlite -d extension=sqlite3)
served_cgi() {
  QUERY_STRING="pryxtok=$token" cgi "$work/queries.php" "${sqlite[@]}" "${ext[@]}" -d "pallix.cache_dir=$work/cache" "$@"
}
base=$(cgi "$work/queries.php" "${sqlite[@]}")
no_token=$(cgi "$work/queries.php" "${sqlite[@]}" "${ext[@]}" -d "pallix.cache_dir=$work/cache")
no_token_off=$(cgi "$work/queries.php" "${sqlite[@]}" "${ext[@]}" -d "pallix.cache_dir=$work/cache" -d pallix.pryx.collect_sql=0)
served_off=$(served_cgi -d pallix.pryx.collect_sql=0)
served_sql=$(served_cgi)
line=$(printf "%-7s php-cgi without: %11d" "queries" "$base")
line+=$(ratio "no token" "$base" "$no_token" "")
line+=$(ratio "no token, capture off" "$base" "$no_token_off" "")
line+=$(ratio "served, capture off" "$base" "$served_off" "")
line+=$(ratio "served" "$base" "$served_sql" "")
echo "$line"
awk -v a="$no_token" -v b="$no_token_off" -v s="$served_sql" -v o="$served_off" 'BEGIN {
  printf "  SQL capture: %d instructions per query in a served request; without a token %+d per request against the capture off\n", (s - o) / 1000, a - b }'
