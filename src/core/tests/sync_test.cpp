#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "core/sync.h"
#include "testing/lock_order_watch.h"

namespace discrobot {
namespace {

using ::testing::ElementsAreArray;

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
  ReentrantLock &settings = core::SettingsLock();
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
      // A settings change reads the printer, which may look at its robot.
      {{&settings, &port, &registry}, {}},
      {{&port, &settings}, {"settings lock under port lock"}},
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
