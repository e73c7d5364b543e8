#!/usr/bin/env bash
# Builds the library and the command line, and runs the command line: with
# no arguments the main job, a publishing run of a dozen discs on the
# built-in simulated robot; with arguments, discrobot with those.
# The build's output goes to standard error: standard output is the
# program's alone (with --json, nothing but its JSON objects). A build with
# nothing to do says nothing: the build tool's "no work to do" and its look
# at the source folders are left out; whatever else it says is shown, on a
# terminal its progress on one line redrawn in place.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's lines, read on standard input, on standard error.
show_build() {
  local line drawn=no tty=no columns=80
  if [ -t 2 ]; then
    tty=yes
    columns=$(stty size <&2 2>/dev/null | cut -d' ' -f2) || true
    [[ $columns =~ ^[0-9]+$ && $columns -gt 1 ]] || columns=80
  fi
  while IFS= read -r line; do
    case $line in
      'ninja: no work to do.' | \[*\]' Re-checking globbed directories...') continue ;;
    esac
    if [ $tty = yes ] && [[ $line =~ ^\[[0-9]+/[0-9]+\]\  ]]; then
      printf '\r\033[K%s' "${line:0:$((columns - 1))}" >&2
      drawn=yes
    else
      if [ $drawn = yes ]; then printf '\r\033[K' >&2; fi
      drawn=no
      printf '%s\n' "$line" >&2
    fi
  done
  if [ $drawn = yes ]; then printf '\r\033[K' >&2; fi
  return 0
}

bash scripts/build.sh 2>&1 | show_build
build_dir=${DISCROBOT_BUILD_DIR:-build}
# The main job runs the same every time: from the built-in scenario's start,
# on simulated robots of its own, leaving the user's as they are.
if [ $# -gt 0 ]; then exec "$build_dir/tools/discrobot" "$@"; fi
# Its scenario fails the recording of one disc, which goes to the reject: the
# run then exits with 8, as every run with a rejected disc does for the
# scripts that drive it. That is the main job done as it is meant to be; any
# other status is its own.
status=0
"$build_dir/tools/discrobot" --sim-state "$build_dir/main-job.sim-state" --sim-reset publish || status=$?
if [ $status -eq 8 ]; then
  echo "run.sh: the main job ended as its scenario has it, with the disc whose recording fails rejected" \
    "(discrobot's exit status 8)" >&2
  status=0
fi
exit $status
