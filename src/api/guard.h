// Exported functions never let an exception cross the C boundary: a failure
// inside (out of memory, a thread that cannot start) becomes a result code.
#pragma once

#include <cstdint>

#include "discrobot/robot.h"

namespace discrobot {

template <class Body>
uint32_t Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return RES_GENERAL_ERROR;
  }
}

}  // namespace discrobot
