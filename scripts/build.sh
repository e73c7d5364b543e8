#!/usr/bin/env bash
# Configures and builds into build/ (or $DISCROBOT_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${DISCROBOT_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DDISCROBOT_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir"
