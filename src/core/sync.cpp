#include "core/sync.h"

#include <cstdio>
#include <cstdlib>

#include "core/events.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// How often the calling thread holds the lock of each rank (re-entries
// counted), so that a lock taken out of order is seen before it is waited
// for. One lock per rank: a count above 0 at the lock's own rank is a
// re-entry.
thread_local int t_held[kLockRanks] = {};
// All of them together.
thread_local int t_held_total = 0;

void DefaultLockOrderHandler(LockRank taking, LockRank held) {
#ifdef NDEBUG
  (void)taking;
  (void)held;
#else
  std::fprintf(stderr, "discrobot: %s taken while the %s is held\n", LockName(taking),
               LockName(held));
  std::abort();
#endif
}

std::atomic<LockOrderHandler> g_handler{DefaultLockOrderHandler};

void CheckOrder(LockRank rank) {
  const int r = static_cast<int>(rank);
  if (r == 0 || t_held[r] > 0) return;
  for (int later = r + 1; later < kLockRanks; ++later) {
    if (t_held[later] > 0) {
      g_handler.load()(rank, static_cast<LockRank>(later));
      return;
    }
  }
}

}  // namespace

const char *LockName(LockRank rank) {
  switch (rank) {
    case LockRank::kDiscovery: return "discovery lock";
    case LockRank::kSettings: return "settings lock";
    case LockRank::kPort: return "port lock";
    case LockRank::kRegistry: return "registry lock";
    case LockRank::kNone: break;
  }
  return "lock";
}

LockOrderHandler SetLockOrderHandler(LockOrderHandler handler) {
  return g_handler.exchange(handler ? handler : DefaultLockOrderHandler);
}

void ReentrantLock::lock() {
  CheckOrder(rank_);
  if (!mutex_.try_lock()) {
    // A thread that takes part in a cooperative clock's time must be seen
    // waiting, or the clock would never move on for the holder.
    if (port::WaitsThroughClock()) {
      while (!mutex_.try_lock()) port::SleepMs(1);
    } else {
      mutex_.lock();
    }
  }
  t_held[static_cast<int>(rank_)] += 1;
  t_held_total += 1;
}

bool ReentrantLock::try_lock() {
  // Trying cannot deadlock, so the order is not checked.
  if (!mutex_.try_lock()) return false;
  t_held[static_cast<int>(rank_)] += 1;
  t_held_total += 1;
  return true;
}

void ReentrantLock::unlock() {
  t_held[static_cast<int>(rank_)] -= 1;
  t_held_total -= 1;
  mutex_.unlock();
  // The events that came while the thread held its locks are told now.
  if (t_held_total == 0) events::TellKept();
}

bool HoldsAnyLock() { return t_held_total > 0; }

}  // namespace discrobot
