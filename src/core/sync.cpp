#include "core/sync.h"

#include "port/ports.h"

namespace discrobot {

void ReentrantLock::lock() {
  if (mutex_.try_lock()) return;
  if (port::ClockIsCooperative()) {
    while (!mutex_.try_lock()) port::SleepMs(1);
    return;
  }
  mutex_.lock();
}

}  // namespace discrobot
