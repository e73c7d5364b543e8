#!/usr/bin/env bash
# Runs a GoogleTest program for ctest, in listing its cases and in running
# each: the launcher of the test programs of the native build (the cross
# builds' one is wine-run.sh, which does the same under Wine).
#
# A program whose run ended before GoogleTest finished its tests fails here
# even with exit status 0, and GoogleTest's variables in the caller's
# environment (a filter, a shard) are cleared, so that they cannot narrow
# what is found or run (scripts/test-env.sh).
#
# usage: test-run.sh <program> [arguments...]
set -uo pipefail
source "$(dirname "$0")/test-env.sh"
discrobot_clear_test_selection
marker_dir=$(mktemp -d) || exit 1
trap 'rm -rf "$marker_dir"' EXIT
export TEST_PREMATURE_EXIT_FILE=$marker_dir/running
"$@"
status=$?
if ! discrobot_premature_exit_note "$TEST_PREMATURE_EXIT_FILE" && [ "$status" -eq 0 ]; then
  status=1
fi
exit "$status"
