// Test support: catches every library lock taken out of order while it
// lives, on any thread, in every build (the library's own handler stops only
// a debug build).
#pragma once

#include <string>
#include <vector>

#include "core/sync.h"

namespace discrobot::testing {

class LockOrderWatch {
 public:
  // One watch at a time.
  LockOrderWatch();
  ~LockOrderWatch();
  LockOrderWatch(const LockOrderWatch &) = delete;
  LockOrderWatch &operator=(const LockOrderWatch &) = delete;

  // Each lock taken out of order so far, as "<taken> under <held>", e.g.
  // "port lock under registry lock"; the list is emptied.
  std::vector<std::string> Take();

 private:
  LockOrderHandler previous_;
};

}  // namespace discrobot::testing
