#!/usr/bin/env bash
# Fuzzes the trace reader with libFuzzer (clang 14, address and undefined-behaviour checks).
#   tests/fuzz/run-fuzz.sh [SECONDS]   (default 120)
# New inputs land in a temporary directory; crashes, time-outs and leaks are written into
# tests/fuzz/corpus/ so that the corpus test reads them from then on (keep the ones that
# taught something, after the fix). With KEEP=1 the new inputs that reach code the kept ones
# do not are merged into tests/fuzz/corpus/ too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-120}
work=$(mktemp -d /tmp/trace-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root/lib/common" \
  "$here/trace_reader_fuzz.cpp" "$root"/src/codetrace/lib/code_trace_{add_data,buffer,checkpoint,print,reader}.cpp \
  "$root/lib/common/YTime.cpp" -lfmt -o "$work/fuzz"
mkdir -p "$work/new"
"$work/fuzz" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$here/corpus/find-" "$work/new" "$here/corpus"
if [ "${KEEP:-0}" = 1 ]; then
  "$work/fuzz" -merge=1 "$here/corpus" "$work/new"
fi
