// Locks and events of the library, as thin wrappers over the standard
// library that cooperate with the clock port.
//
// The library's locks (they live in core/state.h) and what each guards:
//
//   discovery lock  one discovery at a time: two at once would interleave
//                   their rebuilds of the robot registry. Held across a whole
//                   Robot_EnumRobots, its probes included.
//   settings lock   one change of a printer's settings or of their registry
//                   backup at a time, of every printer: held across a whole
//                   get, set or restore.
//   port lock       every status exchange with a robot's driver, of every
//                   robot: held across the exchange's attempts and pauses.
//   registry lock   the robot registry and every robot context in it, the
//                   count of running workers and the writing of the
//                   application identifier.
//
// They may be taken only in this order:
//
//   discovery lock  ->  settings lock  ->  port lock  ->  registry lock
//
// A thread that holds one of them may take a later one (the status query
// looks its robot up in the registry while it holds the port lock), or take
// again one it already holds (all are re-entrant), but never an
// earlier one: no code takes the port lock while it holds the registry lock,
// and none starts a discovery while it holds either. The log writer takes
// none of them, so lines may be written under any; the host's recorder-tray
// callback runs with none held.
//
// Every lock taken out of order is reported to the lock-order handler
// before the thread waits for it. The default handler stops a debug build
// at once and does nothing in a release build; tests install their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace discrobot {

// A lock's place in the order; a lock with no rank is not checked.
enum class LockRank : uint8_t {
  kNone = 0,
  kDiscovery = 1,
  kSettings = 2,
  kPort = 3,
  kRegistry = 4,
};
inline constexpr int kLockRanks = 5;

// "discovery lock", "settings lock", "port lock", "registry lock" (or "lock").
const char *LockName(LockRank rank);

// Told of a lock about to be taken while a later one in the order is held.
using LockOrderHandler = void (*)(LockRank taking, LockRank held);
// Installs handler (null: the default) and answers the one it replaces.
LockOrderHandler SetLockOrderHandler(LockOrderHandler handler);

// A re-entrant lock. On a cooperative (virtual) clock a contended lock is
// waited for by sleeping through the clock, so that the clock sees the
// waiter as waiting and can move time for the holder.
class ReentrantLock {
 public:
  ReentrantLock() = default;
  explicit ReentrantLock(LockRank rank) : rank_(rank) {}
  ReentrantLock(const ReentrantLock &) = delete;
  ReentrantLock &operator=(const ReentrantLock &) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::recursive_mutex mutex_;
  const LockRank rank_ = LockRank::kNone;
};

using LockHold = std::lock_guard<ReentrantLock>;

// Whether the calling thread holds any lock of this file's kind. Events
// for the host wait until it holds none (core/events.h).
bool HoldsAnyLock();

// A manual-reset event: stays signalled until reset. The library only ever
// tests it (a worker looks at it between polls), so no thread blocks on it.
class Event {
 public:
  void Set() { signalled_.store(true, std::memory_order_release); }
  void Reset() { signalled_.store(false, std::memory_order_release); }
  bool IsSet() const { return signalled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> signalled_{false};
};

}  // namespace discrobot
