// Test support: a virtual clock installed as the clock port, with the
// calling thread taking part, for the life of the object.
#pragma once

#include <cstdint>

#include "discrobot/vclock.h"

namespace discrobot::testing {

class VirtualTime {
 public:
  // The library must not be initialised.
  explicit VirtualTime(uint32_t start_tick = 1000,
                       const discrobot_local_time *start_time = nullptr);
  ~VirtualTime();
  VirtualTime(const VirtualTime &) = delete;
  VirtualTime &operator=(const VirtualTime &) = delete;

  // Virtual milliseconds since the clock was made.
  uint64_t Elapsed() const { return discrobot_vclock_elapsed(clock_); }
  void Sleep(uint32_t ms) { discrobot_vclock_sleep(clock_, ms); }
  discrobot_vclock *Clock() const { return clock_; }

 private:
  discrobot_vclock *clock_;
};

}  // namespace discrobot::testing
