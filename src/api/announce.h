// The events of a host's movement or control operation: its start, and its
// refusal with the result code when it does not succeed.
#pragma once

#include <cstdint>

#include "core/events.h"
#include "discrobot/robot.h"

namespace discrobot {

// Wraps an operation's body (inside Guarded): tells the start, runs the
// body and tells a result other than RES_SUCCESS. Whatever escapes the body
// is a general error, as Guarded makes it.
template <class Body>
auto Announced(const char *operation, const char *robot, Body body) {
  return [operation, robot, body]() -> uint32_t {
    events::Emit(DISCROBOT_EVENT_OPERATION_STARTED, robot, {.text = operation});
    uint32_t result = RES_GENERAL_ERROR;
    try {
      result = body();
    } catch (...) {
    }
    if (result != RES_SUCCESS) {
      events::Emit(DISCROBOT_EVENT_OPERATION_REFUSED, robot, {.detail = result, .text = operation});
    }
    return result;
  };
}

}  // namespace discrobot
