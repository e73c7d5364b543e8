#!/usr/bin/env bash
# Runs a Windows program under Wine, as the cross builds' test launcher.
#
# Now and then, on a loaded machine, Wine fails to start a program at all
# ("ShellExecuteEx failed: Internal error"): the program never ran, so that
# says nothing about it, and it is started once more. Anything the program
# itself does, a failure or a crash included, stands as it is. The program's
# output is shown once it has ended.
#
# As test-run.sh does for native programs, it fails a GoogleTest program
# that ended before its tests had finished, whatever its exit status (each
# test program runs whole here: one that quits after one test of 172 with
# status 0 would pass), and keeps GoogleTest's variables in the caller's
# environment from narrowing the run (scripts/test-env.sh).
#
# usage: wine-run.sh <program.exe> [arguments...]
set -uo pipefail
source "$(dirname "$0")/test-env.sh"
discrobot_clear_test_selection
wine=${DISCROBOT_WINE:-wine}
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out err=$scratch/err marker=$scratch/running
# The program names the file as Windows does: Wine's drive Z: is the root.
marker_for_windows=Z:${marker//\//\\}
for attempt in 1 2 3; do
  rm -f "$marker"
  TEST_PREMATURE_EXIT_FILE=$marker_for_windows "$wine" "$@" >"$out" 2>"$err"
  status=$?
  # Not started: Wine's own complaint, and not a word from the program.
  if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] && grep -q "ShellExecuteEx failed" "$out" "$err" &&
      ! grep -qv -e "ShellExecuteEx failed" -e "^Application could not be started" -e "^[[:space:]]*$" \
        "$out" "$err"; then
    cat "$out" "$err" >&2
    echo "wine-run: Wine could not start $1; starting it again" >&2
    continue
  fi
  cat "$out"
  cat "$err" >&2
  if ! discrobot_premature_exit_note "$marker" && [ "$status" -eq 0 ]; then
    status=1
  fi
  exit "$status"
done
