#!/usr/bin/env bash
# The cost of the engine hooks, as instruction counts (callgrind: stable on a shared machine),
# under php-cgi with the opcode cache on: a call-heavy script and a page of an application's
# shape, without the extension, with monitoring off, with every feature at its defaults, and with
# a realistic set of monitoring rules loaded from the configuration cache that none of the calls
# fires (the cache is filled once through the development daemon); then code tracing available but
# not asked for, and recording every user call.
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

# Instructions of the request thread in one run of script, with the given extra engine options
# (the queue's worker thread is left out: it works beside the request, not in it).
instructions() {
  local script=$1 query=$2; shift 2
  local out="$work/callgrind.out"
  rm -f "$out"*
  # A GET request as a web server hands it to php-cgi, so that the query string is parsed.
  SCRIPT_FILENAME=$script REQUEST_METHOD=GET QUERY_STRING=$query REDIRECT_STATUS=1 \
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" \
    php-cgi -n -d zend_extension=opcache -d opcache.enable=1 -d opcache.enable_cli=1 "$@" -q >/dev/null 2>&1
  awk '/^summary:/ { print $2; exit }' "$out"-01
}

# Monitoring rules that watch functions the scripts never call slowly, errors they never raise.
cat >"$work/rules.json" <<'JSON'
{"conf_id": 1, "namespaces": {"monitor": {"rules": [
  {"rule_type": "function-slow-exec", "rule_id": 1, "rule_name": "slow db", "regex_match": "PDO::.*|mysqli_.*",
   "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 500}]},
  {"rule_type": "function-slow-exec", "rule_id": 2, "rule_name": "slow render", "regex_match": "C1::render",
   "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 1000}]},
  {"rule_type": "function-error", "rule_id": 3, "rule_name": "failed fopen", "regex_match": "fopen|file_get_contents",
   "conditions": [{"condition_id": 1, "severity": "critical"}]},
  {"rule_type": "php-error", "rule_id": 4, "rule_name": "fatal", "conditions": [{"condition_id": 1, "severity": "critical", "mask": 1}]},
  {"rule_type": "request-slow-exec", "rule_id": 5, "rule_name": "slow page", "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 5000}]},
  {"rule_type": "request-high-mem-usage", "rule_id": 6, "rule_name": "memory", "conditions": [{"condition_id": 1, "severity": "warning", "threshold": 512}]}
]}}}
JSON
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

ext=(-d "zend_extension=$build/pallix.so" -d pallix.daemon_uri=tcp://127.0.0.1:9)
# Goals against no extension: with the hooks installed and no callback registered (monitoring
# off), and with every feature at its defaults and the rules loaded.
declare -A goal_off=([calls]=1.10 [page]=1.02) goal_rules=([calls]=1.50 [page]=1.05)
for script in calls page; do
  base=$(instructions "$work/$script.php" "")
  off=$(instructions "$work/$script.php" "" "${ext[@]}" -d pallix.monitor.enable=0)
  hooked=$(instructions "$work/$script.php" "" "${ext[@]}")
  rules=$(instructions "$work/$script.php" "" "${ext[@]}" -d "pallix.cache_dir=$work/cache")
  awk -v s="$script" -v b="$base" -v o="$off" -v h="$hooked" -v r="$rules" \
      -v go="${goal_off[$script]}" -v gr="${goal_rules[$script]}" \
    'BEGIN { printf "%-6s without: %13d  monitoring off: %13d (%.3f, goal %s)  defaults: %13d (%.3f)  rules loaded: %13d (%.3f, goal %s)\n",
             s, b, o, o / b, go, h, h / b, r, r / b, gr }'
done

# With the extension: code tracing available but not asked for, and recording every user call of
# the request ("dump_data=1", into a buffer large enough for the whole run).
trace=(-d pallix.codetracing.enable_request=1 -d pallix.codetracing.max_freq=0 -d pallix.codetracing.buffer_size=256M)
for script in calls page; do
  base=$(instructions "$work/$script.php" "")
  hooked=$(instructions "$work/$script.php" "" "${ext[@]}")
  untraced=$(instructions "$work/$script.php" "" "${ext[@]}" -d pallix.codetracing.enable=0)
  traced=$(instructions "$work/$script.php" "dump_data=1" "${ext[@]}" "${trace[@]}")
  goal=$([ "$script" = calls ] && echo 4 || echo 3)
  awk -v s="$script" -v b="$base" -v h="$hooked" -v u="$untraced" -v t="$traced" -v g="$goal" \
    'BEGIN { printf "%-6s without: %14d  with the hooks: %14d  ratio %.3f\n", s, b, h, h / b;
             printf "%-6s tracing off: %10d  ratio %.3f (available, not asked for: %.3f of it)\n", s, u, u / b, h / u;
             printf "%-6s traced: %15d  ratio %.3f (goal: at most %dx)\n", s, t, t / b, g }'
done
