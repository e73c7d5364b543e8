# Sourced by the test scripts and the test launchers.
#
# discrobot_clear_test_selection: unsets the variables with which the
# environment could choose what runs. GoogleTest reads GTEST_FILTER,
# GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX and the like from it: with one of
# them set, a program (or the listing of its cases at build time) covers a
# part of its tests and still reports green. CTest's own CTEST_ variables
# go too: the scripts say on the command line how ctest runs.
discrobot_clear_test_selection() {
  local name
  for name in $(compgen -e); do
    case $name in
      GTEST_* | CTEST_* | TEST_PREMATURE_EXIT_FILE) unset "$name" ;;
    esac
  done
}

# discrobot_clear_recording: unsets the library's recording variables
# (DISCROBOT_RECORD, DISCROBOT_RECORD_LIMIT) for a whole run of the suite:
# set by the user, every test's session would be recorded into one file,
# and the tests that record would meet a limit they did not ask for. The
# launchers of single tests keep them, for the tests that set them.
discrobot_clear_recording() {
  unset DISCROBOT_RECORD DISCROBOT_RECORD_LIMIT
}

# discrobot_premature_exit_note <file>: fails, saying so, when GoogleTest's
# marker file is still there after a run. GoogleTest creates the file named
# by TEST_PREMATURE_EXIT_FILE when it starts its tests and deletes it when
# they have all finished: left behind, the program ended in the middle (a
# test or the code under test called exit), whatever its exit status says.
discrobot_premature_exit_note() {
  [ -e "$1" ] || return 0
  echo "test launcher: the program ended before its tests had finished" >&2
  return 1
}
