#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "core/sync.h"
#include "port/ports.h"
#include "testing/lock_order_watch.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

TEST(ReentrantLockTest, ContendedLockIsAwaitedByVirtualSleep) {
  testing::VirtualTime time(1000);
  ReentrantLock lock;
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> marks;
  auto mark = [&](const char *who) {
    std::lock_guard hold(mutex);
    marks.emplace_back(who, time.Elapsed());
  };
  // Library threads take part in the clock's time.
  ASSERT_TRUE(port::SpawnDetached([&] {
    LockHold hold(lock);
    port::SleepMs(100);  // holds the lock across virtual time
    mark("holder unlocks");
  }));
  ASSERT_TRUE(port::SpawnDetached([&] {
    port::SleepMs(1);  // by now the holder has the lock and sleeps
    LockHold hold(lock);
    mark("waiter locked");
  }));
  time.Sleep(200);
  mark("main");
  std::lock_guard hold(mutex);
  EXPECT_THAT(marks, ElementsAre(Pair("holder unlocks", 100), Pair("waiter locked", 100),
                                 Pair("main", 200)));
}

// Takes the locks in the order given, then lets them go in reverse.
void TakeInTurn(const std::vector<ReentrantLock *> &locks, size_t from = 0) {
  if (from == locks.size()) return;
  LockHold hold(*locks[from]);
  TakeInTurn(locks, from + 1);
}

TEST(LockOrder, OnlyALockTakenUnderALaterOneIsReported) {
  ReentrantLock &discovery = core::DiscoveryLock();
  ReentrantLock &port = core::PortLock();
  ReentrantLock &registry = core::RegistryLock();
  ReentrantLock unranked;
  struct Case {
    std::vector<ReentrantLock *> locks;
    std::vector<std::string> breaks;
  };
  const Case cases[] = {
      {{&discovery, &port, &registry}, {}},
      {{&discovery, &registry}, {}},
      // Taking again a lock the thread holds cannot deadlock.
      {{&port, &registry, &port}, {}},
      {{&registry, &registry}, {}},
      {{&registry, &unranked, &port}, {"port lock under registry lock"}},
      {{&port, &discovery}, {"discovery lock under port lock"}},
      {{&registry, &discovery}, {"discovery lock under registry lock"}},
      {{&unranked, &registry, &unranked}, {}},
  };
  testing::LockOrderWatch watch;
  for (const Case &c : cases) {
    TakeInTurn(c.locks);
    // Released locks are forgotten: each case starts with none held.
    EXPECT_THAT(watch.Take(), ElementsAreArray(c.breaks)) << &c - cases;
  }
  // A try cannot deadlock, so it is not reported; it still counts as held.
  {
    LockHold hold(registry);
    ASSERT_TRUE(port.try_lock());
    LockHold again(port);
    port.unlock();
  }
  EXPECT_TRUE(watch.Take().empty());
  {
    ASSERT_TRUE(registry.try_lock());
    LockHold hold(port);
    registry.unlock();
  }
  EXPECT_THAT(watch.Take(), ElementsAreArray({"port lock under registry lock"}));
}

}  // namespace
}  // namespace discrobot
