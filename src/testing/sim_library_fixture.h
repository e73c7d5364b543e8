// Test support: the library initialised on virtual time behind the
// simulated spooler, with its log captured in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "testing/lock_order_watch.h"
#include "testing/log_capture.h"
#include "testing/virtual_time.h"

namespace discrobot::testing {

// A layer over the spooler port in force that lets a test rewrite status
// replies before the library sees them (for values no robot state gives).
class ReplyRewriter {
 public:
  using Rewrite = std::function<void(const char *queue, uint8_t *reply, uint32_t size)>;
  // Wraps the spooler port in force; the library must not be initialised.
  ReplyRewriter();
  ~ReplyRewriter();
  ReplyRewriter(const ReplyRewriter &) = delete;
  ReplyRewriter &operator=(const ReplyRewriter &) = delete;

  // From now on every status reply passes through rewrite (null: none).
  void SetRewrite(Rewrite rewrite);

  // Recomputes byte 88 of a 90-byte record after a rewrite.
  static void FixChecksum(uint8_t *record);

 private:
  static int32_t Open(void *user, const char *name, discrobot_printer_handle *handle,
                      const discrobot_printer_defaults *defaults);
  static uint32_t GetData(void *user, discrobot_printer_handle handle, const char *value,
                          uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed);

  discrobot_spooler_port inner_{};
  std::mutex mutex_;
  Rewrite rewrite_;
};

// A fault rule with the fields most tests set.
discrobot_sim_fault SimFault(uint32_t kind, uint32_t op = 0, uint32_t value = 0, uint32_t count = 0,
                             uint32_t skip = 0);

class SimTest : public ::testing::Test {
 protected:
  SimTest();
  ~SimTest() override;
  void SetUp() override;
  void TearDown() override;

  // Adds a robot of the model's defaults (changed by adjust, if given).
  void AddRobot(const char *queue, uint32_t model = DISCROBOT_SIM_MODEL_QUILLON_PRO,
                const std::function<void(discrobot_sim_robot_config &)> &adjust = nullptr);
  void AddFault(const char *queue, discrobot_sim_fault fault);
  // Runs discovery with room for 8 names; the names found.
  std::vector<std::string> Discover();

  // Log lines as "<level>|<message>" since the last call.
  std::vector<std::string> TakeLog();

  // Jobs written to the queue: each job's bytes.
  std::vector<std::vector<uint8_t>> Jobs(const char *queue);
  // Opcodes of the commands the robot received.
  std::vector<int> Commands(const char *queue);
  discrobot_sim_robot_state State(const char *queue);
  // Every status reply from now on passes through rewrite.
  void RewriteReplies(ReplyRewriter::Rewrite rewrite) { layer_->SetRewrite(std::move(rewrite)); }

  LogCapture log_;
  VirtualTime time_;
  discrobot_sim *sim_ = nullptr;
  std::optional<ReplyRewriter> layer_;
  LockOrderWatch lock_order_;
};

// One Quillon Pro, "Robot One", found by discovery; the log starts empty.
class OneRobotTest : public SimTest {
 protected:
  static constexpr const char *kRobot = "Robot One";
  void SetUp() override;
};

}  // namespace discrobot::testing
