#include "core/sync.h"

#include "port/ports.h"

namespace discrobot {

void ReentrantLock::lock() {
  if (mutex_.try_lock()) return;
  // A thread that takes part in a cooperative clock's time must be seen
  // waiting, or the clock would never move on for the holder.
  if (port::WaitsThroughClock()) {
    while (!mutex_.try_lock()) port::SleepMs(1);
    return;
  }
  mutex_.lock();
}

}  // namespace discrobot
