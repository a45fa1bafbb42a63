#!/usr/bin/env bash
# Runs a command (ctest) against a build made with -DPALLIX_SANITIZE=ON: every process, the
# engine's among them, gets the sanitizer runtime ahead of everything else, the shim that lets it
# load zend_extensions, and the engine's allocator switched off.
#   tests/sanitize/run.sh BUILD_DIR COMMAND...
set -euo pipefail
build=$(cd "$1" && pwd)
shift
shim="$build/libpallix_no_deepbind.so"
[ -f "$shim" ] || { echo "no $shim: configure $build with -DPALLIX_SANITIZE=ON" >&2; exit 2; }
asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
export LD_PRELOAD="$shim:$asan:$ubsan"
export USE_ZEND_ALLOC=0
export ZEND_DONT_UNLOAD_MODULES=1
# The shim comes first on purpose. Leak detection is left to each program: the shim keeps it off
# in the engine, the servers and the interpreters, which are not ours and leak at exit; the
# project's own programs turn it on (leaks_off.c, leak_check.c).
export ASAN_OPTIONS="verify_asan_link_order=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
exec "$@"
