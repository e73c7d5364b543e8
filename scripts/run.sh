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
if [ $# -eq 0 ]; then set -- publish; fi
exec "$build_dir/tools/discrobot" "$@"
