// Test support for the job engine's stages: one simulated robot, the
// host's recorder-tray callback recorded with its virtual times, the
// robot's context edited in place, and status replies rewritten.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sync.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "registry/registry.h"
#include "testing/sim_library_fixture.h"

namespace discrobot::testing {

// One call of the host's recorder-tray callback, as the stage tests record
// it. Its name must differ from the worker tests' TrayCall: both are linked
// into one program, and two records of one name break it.
struct StageTrayCall {
  std::string robot;
  uint32_t fClose;
  uint32_t tick;
  friend bool operator==(const StageTrayCall &, const StageTrayCall &) = default;
};

class TrayCalls {
 public:
  static TrayCalls &Get() {
    static TrayCalls calls;
    return calls;
  }
  static void DISCROBOT_CALL Record(const char *robot, uint32_t, uint32_t, uint32_t fClose) {
    std::lock_guard hold(Get().mutex_);
    Get().calls_.push_back({robot ? robot : "", fClose, port::TickMs()});
  }
  void Clear() {
    std::lock_guard hold(mutex_);
    calls_.clear();
  }
  std::vector<StageTrayCall> Calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  // The close flags only, in order.
  std::vector<uint32_t> Flags() const {
    std::vector<uint32_t> flags;
    for (const StageTrayCall &call : Calls()) flags.push_back(call.fClose);
    return flags;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StageTrayCall> calls_;
};

class StageTest : public OneRobotTest {
 protected:
  void SetUp() override {
    OneRobotTest::SetUp();
    Robot_SetApplicationID(0);
    TrayCalls::Get().Clear();
    Robot_SetOpenCloseFunction(&TrayCalls::Record);
    TakeLog();
  }
  void TearDown() override {
    Robot_SetOpenCloseFunction(nullptr);
    Robot_SetApplicationID(0);
    OneRobotTest::TearDown();
  }

  static RobotContext Context(const char *name = kRobot) {
    RobotContext copy{};
    EXPECT_TRUE(LookupRobotContext(name, &copy, nullptr)) << name;
    return copy;
  }
  // Changes the robot's context in one locked read-modify-write.
  static void Edit(const std::function<void(RobotContext &)> &change) {
    ASSERT_TRUE(UpdateRobot(kRobot, change));
  }

  // The robot's queue as opcodes (byte 2 of each valid entry).
  static std::vector<int> QueueOps() {
    std::vector<int> ops;
    uint8_t entry[8];
    for (uint8_t i = 0; GetQueueCmd(kRobot, i, entry); ++i) ops.push_back(entry[2]);
    return ops;
  }
  static void Queue(const std::vector<CommandFrame> &frames) {
    ASSERT_TRUE(ResetRobotQueue(kRobot));
    for (const CommandFrame &frame : frames) ASSERT_TRUE(QueueCmd(kRobot, frame.data(), 0));
  }

  // The next `replies` status replies (0: all from now on) carry value at
  // offset; pairs of offset and value, applied together.
  void RewriteBytes(std::vector<std::pair<int, uint8_t>> bytes, int replies = 0) {
    auto left = std::make_shared<int>(replies);
    RewriteReplies([bytes, left, replies](const char *, uint8_t *reply, uint32_t size) {
      if (size != kStatusSize) return;
      if (replies != 0 && *left <= 0) return;
      --*left;
      for (const auto &[offset, value] : bytes) reply[offset] = value;
      ReplyRewriter::FixChecksum(reply);
    });
  }

  // A status record as a poll would read it.
  static RoboStatus Status(char state, uint8_t flags, uint8_t op = 0, uint8_t cartridge = 1) {
    RoboStatus s{};
    s.raw[0] = 0x01;
    s.raw[4] = cartridge;
    s.raw[68] = op;
    s.raw[69] = flags;
    s.raw[70] = static_cast<uint8_t>(state);
    s.raw[89] = 0x04;
    return s;
  }

  uint64_t Now() const { return time_.Elapsed(); }
  static std::vector<uint8_t> Bytes(const CommandFrame &frame) {
    return {frame.bytes.begin(), frame.bytes.end()};
  }
  static std::vector<uint8_t> TwoFrames() {
    return {TWO_FRAME_SEQUENCE.begin(), TWO_FRAME_SEQUENCE.end()};
  }
};

}  // namespace discrobot::testing
