// A test program's main that fails when it ran no test: a filter that
// matches nothing, or a program whose tests were not linked in, must not
// pass as green.
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return result;
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  // Skipped cases do not count: a run that only skipped tested nothing.
  if (unit.successful_test_count() + unit.failed_test_count() == 0) {
    std::fprintf(stderr, "no test ran\n");
    return 1;
  }
  return result;
}
