# Sourced by the load benchmarks, which compare requests per second in three cases: without the
# extension, with it and the development daemon running, and with it while the daemon is down.
# The caller defines `run NAME INI-LINES...` (prints requests per second), sets build and work,
# and calls `compare TITLE`, which prints each case with its ratio against the first.
compare() {
  local title=$1 port devd base with down row name rps
  port=$(free_port)
  "$build/pallix-devd" --listen "tcp://127.0.0.1:$port" --record /dev/null 2>/dev/null &
  devd=$!
  pids+=($devd)
  wait_port "$port"
  local ext=("zend_extension=$build/pallix.so" "pallix.daemon_uri=tcp://127.0.0.1:$port" "pallix.cache_dir=$work")
  base=$(run plain "")
  with=$(run daemon "${ext[@]}")
  kill "$devd"; wait "$devd" 2>/dev/null || true
  down=$(run down "${ext[@]}")

  printf '%-40s %12s %8s\n' "$title" "requests/s" "ratio"
  for row in "without the extension:$base" "with it, daemon running:$with" "with it, daemon down:$down"; do
    name=${row%%:*}; rps=${row##*:}
    printf '%-40s %12s %8s\n' "$name" "$rps" "$(awk -v a="$rps" -v b="$base" 'BEGIN {printf "%.3f", a / b}')"
  done
}
