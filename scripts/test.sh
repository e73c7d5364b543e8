#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#
# Whatever the environment holds, the whole suite runs: GoogleTest's and
# CTest's selecting variables are cleared first (scripts/test-env.sh), as
# they would narrow the cases found at build time or run. A test that hangs
# fails at its time limit (every test has one; --timeout covers one added
# without), and a build with no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-env.sh
discrobot_clear_test_selection
discrobot_clear_recording
bash scripts/build.sh "$@"
build_dir=${DISCROBOT_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 600 -j "$(nproc)"
