#!/usr/bin/env bash
# scripts/retried-tests names the test that failed and then passed when ctest ran it again, and
# neither the one that always passed nor the one that always failed; a run with no retry
# reports nothing.
#   retried_tests.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$tmp/project"
cat > "$tmp/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(retries NONE)
enable_testing()
# Fails on its first run only; prints lines that look like ctest's own.
add_test(NAME flaky.first COMMAND sh -c "echo 'Test Passed.'; if [ -e once ]; then exit 0; fi; touch once; echo 'Test Failed.'; exit 1")
add_test(NAME steady COMMAND true)
add_test(NAME broken COMMAND false)
CMAKE
cmake -S "$tmp/project" -B "$tmp/build" >/dev/null
(cd "$tmp/build" && ctest -j3 --repeat until-pass:2 >/dev/null 2>&1) && fail "ctest passed with a broken test"
report=$("$src/scripts/retried-tests" "$tmp/build")
expected=$(printf '1 test passed only when run again (flaky: mend them):\n\tflaky.first')
[ "$report" = "$expected" ] || fail "the report was: $report"
(cd "$tmp/build" && ctest -R steady --repeat until-pass:2 >/dev/null)
report=$("$src/scripts/retried-tests" "$tmp/build")
[ -z "$report" ] || fail "a run without retries reported: $report"
echo "retried-tests: ok"
