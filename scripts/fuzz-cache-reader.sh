#!/usr/bin/env bash
# Fuzzes the configuration cache-file reader with libFuzzer (clang-14) for FUZZ_SECONDS (60).
# It starts from tests/fuzz/cache_reader_seeds and grows its corpus in build/fuzz/corpus; a crash
# leaves its input in build/fuzz, to be kept as a case of tests/unit/config/cache_test.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
mkdir -p "$out/corpus"
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
  -I"$root/src" -I"$root/lib/common" \
  "$root/tests/fuzz/cache_reader_fuzz.cpp" "$root/src/config/lib/norvphp_config_cache.cpp" \
  "$root"/lib/common/{YLogger,YTime,YUtils,YVariant,YReadWriteLock,YSharedReadWriteLock}.cpp \
  -lfmt -o "$out/cache_reader_fuzz"
cd "$out"
./cache_reader_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
  "$out/corpus" "$root/tests/fuzz/cache_reader_seeds"
