#!/usr/bin/env bash
# Fails unless the shared library exports exactly the Robot_ functions and
# the port installers (discrobot_set_*_port, discrobot_get_*_port), the
# version and the recording's file (discrobot_library_version,
# discrobot_set_record_file), and at least one of them. The simulator and the virtual clock are test kit and
# must not leave the library.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u)
allowed='^(Robot_[A-Za-z0-9_]+|discrobot_(set|get)_[A-Za-z0-9_]+_port|discrobot_library_version|discrobot_set_record_file)$'
stray=$(printf '%s\n' "$symbols" | grep -v -E "$allowed" | grep -v -E '^$' || true)
if [ -n "$stray" ]; then
  echo "exported besides the Robot_ functions and the port installers:"
  printf '%s\n' "$stray"
  exit 1
fi
count=$(printf '%s\n' "$symbols" | grep -c -E "$allowed" || true)
echo "$count symbols exported, all Robot_ functions or port installers"
[ "$count" -gt 0 ]
