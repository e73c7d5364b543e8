// Locks and events of the library, as thin wrappers over the standard
// library that cooperate with the clock port.
#pragma once

#include <atomic>
#include <mutex>

namespace discrobot {

// A re-entrant lock. On a cooperative (virtual) clock a contended lock is
// waited for by sleeping through the clock, so that the clock sees the
// waiter as waiting and can move time for the holder.
class ReentrantLock {
 public:
  void lock();
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

using LockHold = std::lock_guard<ReentrantLock>;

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
