#!/usr/bin/env bash
# Fails when the shared library exports anything but Robot_ and discrobot_
# functions, or exports none of them.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $3}')
stray=$(printf '%s\n' "$symbols" | grep -v -E '^(Robot_|discrobot_)' | grep -v -E '^$' || true)
if [ -n "$stray" ]; then
  echo "exported besides Robot_ and discrobot_ functions:"
  printf '%s\n' "$stray"
  exit 1
fi
count=$(printf '%s\n' "$symbols" | grep -c -E '^(Robot_|discrobot_)' || true)
echo "$count symbols exported, all Robot_ or discrobot_"
[ "$count" -gt 0 ]
