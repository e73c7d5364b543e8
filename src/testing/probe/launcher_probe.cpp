// A GoogleTest program for the check of the test launchers
// (scripts/test_launcher_test.sh): three tests that pass, the second of
// which, when DISCROBOT_PROBE_QUIT is set, ends the process with status 0
// in the middle of the run, as a test or the code under it calling exit
// would.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(LauncherProbe, First) { SUCCEED(); }

TEST(LauncherProbe, QuitsWhenAsked) {
  if (std::getenv("DISCROBOT_PROBE_QUIT") != nullptr) std::exit(0);
  SUCCEED();
}

TEST(LauncherProbe, Last) { SUCCEED(); }

}  // namespace
