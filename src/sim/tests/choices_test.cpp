// The robot's open choices: each option's other value changes what the
// robot does, shown side by side with a default robot given the same
// frames, both made from a scenario.
#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t op) {
  const wire::Frame f = Cmd(op);
  return Bytes(f.begin(), f.end());
}

enum class Look { kLastCommand, kArm, kPrinterTray, kRecorderTray, kReceived, kRightDiscs };

struct ChoiceCase {
  const char *name;
  const char *choice;  // the JSON member that sets the option
  const char *faults;  // both robots' fault rules (JSON list)
  std::vector<Bytes> frames;
  // 0: each frame is sent once the robot is at rest and the robot is then
  // left to finish; otherwise all are sent at once and this much time passes.
  uint32_t wait_ms;
  Look look;
  uint32_t by_default, chosen;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class Choice : public SimTest, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  uint32_t Seen(const char *queue, Look look) {
    const discrobot_sim_robot_state st = State(queue);
    switch (look) {
      case Look::kLastCommand: return st.last_command;
      case Look::kArm: return st.arm_position;
      case Look::kPrinterTray: return st.printer_tray;
      case Look::kRecorderTray: return Status(queue)[72];
      case Look::kReceived: return discrobot_sim_command_count(sim, queue);
      case Look::kRightDiscs: return st.discs.right_bin;
    }
    return 0;
  }
};

TEST_P(Choice, ItsOtherValueChangesWhatTheRobotDoes) {
  const ChoiceCase &c = GetParam();
  const std::string robot = std::string(R"("right": 5, "faults": )") + c.faults;
  const std::string scenario = R"({"robots": [{"queue": "Default", )" + robot + R"(}, {"queue": "Chosen", )" +
                               c.choice + ", " + robot + "}]}";
  char error[200] = "";
  ASSERT_EQ(discrobot_sim_load_scenario(sim, scenario.c_str(), error, sizeof error), DISCROBOT_SIM_OK) << error;
  for (const Bytes &frame : c.frames) {
    ASSERT_TRUE(Send(frame, "Default"));
    ASSERT_TRUE(Send(frame, "Chosen"));
    if (c.wait_ms == 0) {
      Settle("Default");
      Settle("Chosen");
    }
  }
  Wait(c.wait_ms);
  EXPECT_EQ(Seen("Default", c.look), c.by_default);
  EXPECT_EQ(Seen("Chosen", c.look), c.chosen);
  for (const char *queue : {"Default", "Chosen"}) EXPECT_EQ(discrobot_sim_check_discs(sim, queue), DISCROBOT_SIM_OK);
}

constexpr const char *kStall = R"([{"kind": "carriage_stall", "count": 1}])";
constexpr const char *kResetAfterActing = R"([{"kind": "printer_reset", "count": 1, "after_acting": true}])";
constexpr const char *kNone = "[]";
constexpr uint32_t kLeftBin = DISCROBOT_SIM_LOC_LEFT_BIN;

INSTANTIATE_TEST_SUITE_P(
    Options, Choice,
    ::testing::Values(
        ChoiceCase{"ResetKeepsTheStalledCommand", R"("reset_last_command": "kept")", kStall,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::RESET_ROBOTICS)}, 0, Look::kLastCommand,
                   wire::RESET_ROBOTICS, wire::MOVE_RIGHTBIN_TO_LEFTBIN},
        ChoiceCase{"ResetReadsZero", R"("reset_last_command": "zero")", kStall,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::RESET_ROBOTICS)}, 0, Look::kLastCommand,
                   wire::RESET_ROBOTICS, 0},
        ChoiceCase{"ResetSendsTheArmHome", R"("reset_arm": "home")", kNone,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::RESET_ROBOTICS)}, 0, Look::kArm, kLeftBin,
                   DISCROBOT_SIM_LOC_NONE},
        ChoiceCase{"PrinterResetLeavesTheArm", R"("printer_reset_arm": "stay")", kResetAfterActing,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN)}, 0, Look::kArm, DISCROBOT_SIM_LOC_NONE, kLeftBin},
        ChoiceCase{"ClearErrorNotRecorded", R"("clear_error_recorded": false)", kStall,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::CLEAR_ERROR)}, 0, Look::kLastCommand,
                   wire::CLEAR_ERROR, wire::MOVE_RIGHTBIN_TO_LEFTBIN},
        ChoiceCase{"RecorderClosedReadsI", R"("recorder_closed_letter": "I")", kNone, {}, 0, Look::kRecorderTray,
                   'X', 'I'},
        ChoiceCase{"PrinterTrayStaysOutAfterALoad", R"("printer_tray_after_load": "out")", kNone,
                   {Frame(wire::MOVE_RIGHTBIN_TO_PRINTER)}, 0, Look::kPrinterTray, 'D', 'O'},
        // The second frame comes while the first move runs.
        ChoiceCase{"FramesWhileBusyDropped", R"("busy_frames": "drop")", kNone,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::MOVE_LEFTBIN_TO_RIGHTBIN)}, 20000,
                   Look::kReceived, 2, 1},
        // 2000 ms after the end of the document the delayed robot has
        // taken nothing yet.
        ChoiceCase{"DeliveryDelayed", R"("delivery_delay_ms": 2500)", kNone, {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN)},
                   2000, Look::kLastCommand, wire::MOVE_RIGHTBIN_TO_LEFTBIN, 0},
        ChoiceCase{"TwoFrameSequenceNotRecorded", R"("two_frame_recorded": false)", kNone,
                   {wire::TwoFrameSequence()}, 0, Look::kLastCommand, wire::TWO_FRAME_SEQUENCE, 0},
        // The stalled robot's flags are still set when the next move comes.
        ChoiceCase{"MotionTakenInError", R"("motion_refused_in_error": false)", kStall,
                   {Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Frame(wire::MOVE_RIGHTBIN_TO_LEFTBIN)}, 0,
                   Look::kRightDiscs, 5, 4}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A value the option does not have is refused, naming the key, and the
// scenario changes nothing.
TEST_F(SimTest, AnUnknownValueOfAChoiceNamesItsKey) {
  for (const char *choice :
       {R"("reset_last_command": "none")", R"("reset_arm": "Home")", R"("printer_reset_arm": true)",
        R"("clear_error_recorded": "false")", R"("recorder_closed_letter": "O")", R"("printer_tray_after_load": 1)",
        R"("busy_frames": "ignore")", R"("delivery_delay_ms": -5)", R"("two_frame_recorded": 0)",
        R"("motion_refused_in_error": "yes")"}) {
    SCOPED_TRACE(choice);
    const std::string scenario = std::string(R"({"robots": [{"queue": "Robot", )") + choice + "}]}";
    char error[300] = "";
    ASSERT_EQ(discrobot_sim_load_scenario(sim, scenario.c_str(), error, sizeof error), DISCROBOT_SIM_SCENARIO);
    const std::string key = std::string(choice).substr(0, std::string(choice).find(':'));
    EXPECT_NE(std::string(error).find(key), std::string::npos) << error;
    EXPECT_EQ(discrobot_sim_get_robot_state(sim, "Robot", nullptr), DISCROBOT_SIM_INVALID);
    discrobot_sim_robot_state st{};
    EXPECT_EQ(discrobot_sim_get_robot_state(sim, "Robot", &st), DISCROBOT_SIM_NOT_FOUND);
  }
}

}  // namespace
}  // namespace discrobot::sim_test
