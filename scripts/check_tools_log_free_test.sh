#!/usr/bin/env bash
# The log-text check catches what it should: a tool that matches the start
# of a log line, names the status value or knows the prefix width.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant() {
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  cp -r "$here/src" "$here/tools" "$work/tree/"
  echo "$1" >> "$work/tree/tools/host/observer.cpp"
  if bash "$here/scripts/check_tools_log_free.sh" "$work/tree" > "$work/out"; then
    echo "not caught: $1"; exit 1
  fi
}

bash "$here/scripts/check_tools_log_free.sh" "$here" > /dev/null
plant 'const char *kStall = "ICE - Most likely carriage stall";'
plant 'const char *kValue = "VELTRIX";'
plant 'constexpr size_t kLogPrefix = 19;'
echo "every planted log text caught"
