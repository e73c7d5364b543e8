#!/usr/bin/env bash
# Builds the library and the command line, and runs the command line: with
# no arguments the main job, a publishing run of a dozen discs on the
# built-in simulated robot; with arguments, discrobot with those.
# The build's output goes to standard error: standard output is the
# program's alone (with --json, nothing but its JSON objects).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
build_dir=${DISCROBOT_BUILD_DIR:-build}
# The main job runs the same every time: from the built-in scenario's start,
# on simulated robots of its own, leaving the user's as they are.
if [ $# -eq 0 ]; then set -- --sim-state "$build_dir/main-job.sim-state" --sim-reset publish; fi
exec "$build_dir/tools/discrobot" "$@"
