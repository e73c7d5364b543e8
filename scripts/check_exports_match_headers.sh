#!/usr/bin/env bash
# Fails unless the shared library exports exactly the functions that the
# public headers robot.h and port.h declare: the Robot_ functions and the
# port installers, nothing more and nothing less.
set -euo pipefail
library=$1
include=$2
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -E '^(Robot_|discrobot_)' | sort -u)
declared=$(cat "$include/robot.h" "$include/port.h" | tr '\n' ' ' |
  grep -oE 'DISCROBOT_CALL +(Robot_|discrobot_)[A-Za-z0-9_]+ *\(' |
  sed -E 's/DISCROBOT_CALL +//; s/ *\($//' | sort -u)
if ! diff <(printf '%s\n' "$declared") <(printf '%s\n' "$exported"); then
  echo "exports differ from the headers (< declared only, > exported only)"
  exit 1
fi
echo "$(printf '%s\n' "$exported" | grep -c '^Robot_') Robot_ and $(printf '%s\n' "$exported" | grep -c '^discrobot_') discrobot_ functions, as declared"
