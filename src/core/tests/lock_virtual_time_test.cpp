// The library's lock on a cooperative clock: a thread that finds it held
// waits by sleeping through the clock, so virtual time goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sync.h"
#include "discrobot/vclock.h"
#include "testing/virtual_time.h"
#include "testing/spin_latch.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ReentrantLock, ContendedLockIsAwaitedByVirtualSleep) {
  testing::VirtualTime time;
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> marks;
  auto mark = [&](const char *who) {
    std::lock_guard hold(mutex);
    marks.emplace_back(who, time.Elapsed());
  };
  // Threads that take part in the clock from before `ready`.
  testing::SpinLatch ready(2);
  auto participant = [&](auto body) {
    return std::thread([&ready, &time, body] {
      discrobot_vclock_attach(time.Clock());
      ready.count_down();
      body();
      discrobot_vclock_detach(time.Clock());
    });
  };
  ReentrantLock lock;
  std::thread holder = participant([&] {
    lock.lock();
    time.Sleep(100);  // holds the lock across virtual time
    mark("holder unlocks");
    lock.unlock();
  });
  std::thread waiter = participant([&] {
    time.Sleep(1);  // by now the holder has the lock and sleeps
    lock.lock();
    mark("waiter locked");
    lock.unlock();
  });
  ready.wait();
  time.Sleep(200);
  mark("main");
  holder.join();
  waiter.join();
  EXPECT_THAT(marks, ElementsAre(Pair("holder unlocks", 100), Pair("waiter locked", 100),
                                 Pair("main", 200)));
}

}  // namespace
}  // namespace discrobot
