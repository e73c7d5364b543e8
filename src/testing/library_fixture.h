// Test support: the library initialised on virtual time with its log
// captured in memory, and torn down again after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "testing/lock_order_watch.h"
#include "testing/log_capture.h"
#include "testing/virtual_time.h"

namespace discrobot::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { Robot_Initialize("memory.log", 5); }
  void TearDown() override {
    Robot_Destroy();
    EXPECT_TRUE(lock_order_.Take().empty()) << "a lock was taken out of order";
  }

  // Log lines as "<level>|<message>" since the last call.
  std::vector<std::string> TakeLog() {
    auto lines = log_.LeveledMessages();
    log_.Clear();
    return lines;
  }

  // Made before the library is initialised, undone after it is destroyed.
  LogCapture log_;
  VirtualTime time_;
  LockOrderWatch lock_order_;
};

}  // namespace discrobot::testing
