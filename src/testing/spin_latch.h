// Test support: a one-shot latch whose wait spins with yields instead of
// blocking. std::latch of GCC 12's libstdc++ on mingw can miss its wake-up
// and hang for good (seen under Wine); a thread that only has to let others
// reach a point does not need to block.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace discrobot::testing {

class SpinLatch {
 public:
  explicit SpinLatch(std::ptrdiff_t count) : count_(count) {}
  SpinLatch(const SpinLatch &) = delete;
  SpinLatch &operator=(const SpinLatch &) = delete;

  void count_down() { count_.fetch_sub(1); }
  void wait() const {
    while (count_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<std::ptrdiff_t> count_;
};

}  // namespace discrobot::testing
