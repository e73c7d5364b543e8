#!/usr/bin/env bash
# Records the regression recordings (src/sim/tests/recordings/*.jsonl) again
# on the simulator, through today's library. Their replay is a test: a
# change to the engine that alters what it sends fails it at the call it
# changed. Run this only when that change is meant, and read the diff of the
# recordings before committing them; this is the only way they change.
#
# Each session is the same run to run on the simulator's virtual time, but
# for four_hosts, whose host threads join the clock as the system starts
# them: its calls interleave anew each time (and replay as they do).
#
# docs/cli.md shows a replay's counts of calls: DISCROBOT_UPDATE_DOCS=1 on
# the docs test (ctest -R Docs) brings the page up to date afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${DISCROBOT_BUILD_DIR:-build}
folder=src/sim/tests/recordings
ninja -C "$build_dir" sim_tests
mkdir -p "$folder"
# From the project's root with a relative folder: each recording names its
# own file as it was given, the same on every machine.
# Each in a process of its own: a recording begins with the installer calls
# made since the library was last torn down, which in one process would be
# the previous session's.
for name in $("$build_dir/src/sim_tests" --gtest_list_tests --gtest_filter='Kept/RegressionRecording.ReplaysWithNoDivergence/*' |
              sed -n 's/^  ReplaysWithNoDivergence\/\([a-z_0-9]*\).*/\1/p'); do
  DISCROBOT_RERECORD="$folder" "$build_dir/src/sim_tests" \
    --gtest_filter="Kept/RegressionRecording.ReplaysWithNoDivergence/$name" >/dev/null
  echo "recorded $folder/$name.jsonl"
done
# And they replay as recorded.
"$build_dir/src/sim_tests" --gtest_filter='Kept/RegressionRecording.*'
git status --short -- "$folder"
