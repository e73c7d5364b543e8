// Robot time since a start, from the clock port's tick, which wraps every
// 2^32 ms (49.7 days: on Windows the uptime that publishing PCs reach, and
// a long run on the simulator). Each reading adds the tick's step since the
// last reading to a count of 64 bits, so the count goes on past the wrap.
#pragma once

#include <cstdint>
#include <mutex>

namespace cli {

class Elapsed {
 public:
  explicit Elapsed(uint32_t start_tick) : last_tick_(start_tick) {}
  Elapsed(const Elapsed &) = delete;
  Elapsed &operator=(const Elapsed &) = delete;

  // Milliseconds from the start to the tick. A tick before the latest one
  // read (an event told after a later reading) counts back from that one,
  // and never to before the start. Any thread: readings come from the
  // host's threads and the library's, as events.
  uint64_t At(uint32_t tick) {
    std::lock_guard hold(mutex_);
    // Readings come at least every minute or so: a step of more than 2^31
    // ms ahead is one from the past.
    const auto step = static_cast<int32_t>(tick - last_tick_);
    if (step >= 0) {
      last_tick_ = tick;
      last_ms_ += static_cast<uint32_t>(step);
      return last_ms_;
    }
    const uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(step));
    return back > last_ms_ ? 0 : last_ms_ - back;
  }

 private:
  std::mutex mutex_;
  uint32_t last_tick_;  // under mutex_
  uint64_t last_ms_ = 0;  // under mutex_: the count at last_tick_
};

}  // namespace cli
