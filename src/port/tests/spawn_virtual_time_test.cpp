// A thread the library starts is told to the clock: on the virtual clock it
// runs only once its creator waits, and it takes part in the clock's time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/ports.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(SpawnDetached, NewThreadRunsOnlyOnceItsCreatorWaits) {
  testing::VirtualTime time;
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> marks;
  auto mark = [&](const char *who) {
    std::lock_guard hold(mutex);
    marks.emplace_back(who, time.Elapsed());
  };
  auto marked = [&] {
    std::lock_guard hold(mutex);
    return marks;
  };
  std::atomic<bool> child_takes_part{false};
  ASSERT_TRUE(port::SpawnDetached([&] {
    child_takes_part = port::WaitsThroughClock();
    mark("child");
    time.Sleep(30);
    mark("child");
  }));
  // Real time passes, virtual time does not: the child has not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(marked(), IsEmpty());
  time.Sleep(10);
  mark("main");
  // Waking at 60 needs the child's exit to hand time on.
  time.Sleep(50);
  mark("main");
  EXPECT_TRUE(child_takes_part);
  EXPECT_THAT(marked(), ElementsAre(Pair("child", 0), Pair("main", 10), Pair("child", 30),
                                    Pair("main", 60)));
}

}  // namespace
}  // namespace discrobot
