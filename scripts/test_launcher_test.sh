#!/usr/bin/env bash
# Checks the launcher that runs the test programs (test-run.sh, or
# wine-run.sh in the Windows builds) on a real GoogleTest program, the
# launcher probe, whose three tests pass:
#  - a run that ends with status 0 after one test, because a test called
#    exit(0), fails;
#  - GoogleTest's variables in the environment (a filter, a shard) do not
#    narrow the run: all three tests still run;
# and that every test script clears those variables before it builds or
# runs anything (the listing of a program's cases at build time reads them
# too).
#
# usage: test_launcher_test.sh <launcher> <launcher_probe>
set -uo pipefail
launcher=$1 probe=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# run <variables...>: runs the probe through the launcher with those
# variables set; leaves status, out (stdout and stderr).
run() {
  out=$(env "$@" "$launcher" "$probe" </dev/null 2>&1)
  status=$?
}
all_passed='[  PASSED  ] 3 tests.'

run DISCROBOT_PROBE_UNUSED=1
[[ $status == 0 && $out == *"$all_passed"* ]] || fail "a plain run: exit $status, output: $out"

run DISCROBOT_PROBE_QUIT=1
if [[ $status == 0 ]]; then
  fail "a run that quit after one test with status 0 passed; output: $out"
elif [[ $out != *"ended before its tests had finished"* ]]; then
  fail "a run that quit early failed without saying why; output: $out"
fi

run GTEST_FILTER=LauncherProbe.First GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=2 \
    GTEST_ALSO_RUN_DISABLED_TESTS=0 GTEST_REPEAT=1 GTEST_FAIL_FAST=1
[[ $status == 0 && $out == *"$all_passed"* ]] ||
  fail "GoogleTest's variables narrowed the run: exit $status, output: $out"

for script in scripts/test.sh scripts/test-windows.sh .ci/run scripts/test-run.sh scripts/wine-run.sh; do
  # The call itself, ahead of any build or ctest.
  first_call=$(grep -n '^[[:space:]]*discrobot_clear_test_selection$' "$root/$script" | head -1 | cut -d: -f1)
  first_run=$(grep -nE '(^|[[:space:]])(bash scripts/|cmake |ctest |"\$@"|"\$wine")' "$root/$script" |
              grep -v '^[0-9]*:[[:space:]]*#' | head -1 | cut -d: -f1)
  if [[ -z $first_call ]]; then
    fail "$script does not clear GoogleTest's and CTest's variables"
  elif [[ -n $first_run && $first_run -lt $first_call ]]; then
    fail "$script runs something (line $first_run) before it clears the variables (line $first_call)"
  fi
done

# The clearing itself, on a planted environment.
planted=$(env GTEST_FILTER=x GTEST_SHARD_INDEX=1 CTEST_PARALLEL_LEVEL=1 TEST_PREMATURE_EXIT_FILE=x \
          DISCROBOT_KEPT=1 bash -c "source '$root/scripts/test-env.sh'; discrobot_clear_test_selection; env" |
          grep -E '^(GTEST_|CTEST_|TEST_PREMATURE_EXIT_FILE|DISCROBOT_KEPT)' | sort | tr '\n' ' ')
[[ $planted == "DISCROBOT_KEPT=1 " ]] || fail "after clearing, the environment still holds: $planted"

if [ "$failures" -ne 0 ]; then
  echo "$failures launcher checks failed"
  exit 1
fi
