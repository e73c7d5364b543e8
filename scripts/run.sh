#!/usr/bin/env bash
# Builds the library and runs the demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${DISCROBOT_BUILD_DIR:-build}
exec "$build_dir/tools/discrobot-demo" "$@"
