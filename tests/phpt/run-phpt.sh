#!/usr/bin/env bash
# Runs one phpt file with the extension loaded, under php-cli (and php-cgi for --GET--/--POST--/--COOKIE--).
# Exits non-zero when the test fails; prints the diff then.
set -uo pipefail
phpt=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$phpt" "$work/"
fixtures=$(dirname "$0")/fixtures
[ -d "$fixtures" ] && cp -r "$fixtures" "$work/fixtures"
name=$(basename "$phpt")
# A clean ini: only the extension and what the test's own --INI-- section says.
out=$(cd "$work" && NO_INTERACTION=1 REPORT_EXIT_STATUS=1 TEST_PHP_EXECUTABLE="$TEST_PHP_EXECUTABLE" \
      TEST_PHP_CGI_EXECUTABLE="$TEST_PHP_CGI_EXECUTABLE" \
      "$TEST_PHP_EXECUTABLE" -n "$PHP_RUN_TESTS" -n -q --show-diff \
      -d "zend_extension=$PALLIX_SO" "$name" 2>&1)
rc=$?
echo "$out"
if [ $rc -ne 0 ] || ! grep -q "^Tests passed *: *1 " <<<"$out"; then
  grep -q "^Tests skipped *: *1 " <<<"$out" && exit 0
  exit 1
fi
