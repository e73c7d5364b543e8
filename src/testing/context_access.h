// Test support: reading and changing a robot's context the way the library
// does, a whole copy under the registry lock.
#pragma once

#include <gtest/gtest.h>

#include "core/state.h"
#include "registry/registry.h"

namespace discrobot::testing {

inline RobotContext ContextOf(const char *name) {
  RobotContext copy{};
  EXPECT_TRUE(LookupRobotContext(name, &copy, nullptr)) << name;
  return copy;
}

// Applies change to the robot's context in one locked read-modify-write.
template <class Change>
void ChangeContextOf(const char *name, Change change) {
  ASSERT_TRUE(UpdateRobot(name, change)) << name;
}

}  // namespace discrobot::testing
