#!/usr/bin/env bash
# Runs a Windows program under Wine, as the cross builds' test launcher.
#
# Now and then, on a loaded machine, Wine fails to start a program at all
# ("ShellExecuteEx failed: Internal error"): the program never ran, so that
# says nothing about it, and it is started once more. Anything the program
# itself does, a failure or a crash included, stands as it is. The program's
# output is shown once it has ended.
#
# usage: wine-run.sh <program.exe> [arguments...]
set -uo pipefail
wine=${DISCROBOT_WINE:-wine}
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" >"$out" 2>"$err"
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
  exit "$status"
done
