// Test support for the load tests: their knobs from the environment, a
// watchdog that ends a run that hangs and says where, and a count of what
// the process holds (file descriptors, threads, heap).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "discrobot/vclock.h"

namespace discrobot::testing {

// A whole number from the environment; fallback when the variable is unset
// or not a number.
uint64_t EnvNumber(const char *name, uint64_t fallback);

// Ends the process with a report when a run stops moving: when the virtual
// clock has not moved for stall_seconds of real time (every participant
// blocked outside the clock, or a thread spinning), or when the step under
// way is still under way past its virtual-time limit (a loop that never
// ends, such as a Robot_Destroy that waits for ever). Nothing else it
// checks takes real time into account, so a slow machine only makes it
// wait longer.
class Watchdog {
 public:
  // describe is called on the watchdog's own thread when it fires; it
  // must not need anything the stuck threads may hold for long (the
  // report is printed without it after a few seconds).
  Watchdog(discrobot_vclock *clock, std::function<std::string()> describe,
           uint32_t stall_seconds = 30);
  ~Watchdog();
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  // Names the step under way and the virtual time (ms since the clock was
  // made) by which it must be over.
  void Step(const char *name, uint64_t virtual_limit_ms);

 private:
  void Watch();
  [[noreturn]] void Fire(const std::string &why);

  discrobot_vclock *clock_;
  std::function<std::string()> describe_;
  const uint32_t stall_seconds_;
  std::atomic<const char *> step_{"start"};
  std::atomic<uint64_t> limit_ms_{UINT64_MAX};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// What the process holds now; -1 where this platform cannot tell.
struct ProcessResources {
  int64_t fds = -1;      // open file descriptors
  int64_t threads = -1;  // threads of the process
  int64_t heap = -1;     // bytes allocated on the heap and not freed
};
ProcessResources MeasureProcess();
std::string ResourcesText(const ProcessResources &r);

}  // namespace discrobot::testing
