// Every status the job evaluation tells apart can be had from the
// simulator: each row is a scenario and the frames a job would send, and
// the status replies through the spooler port must show the row's state
// letter, error flags, last command (and cartridge) at some moment.
#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

// Puts the simulator into each status a row names and watches for it from outside. A Reach row
// supplies scenario text, command bytes and the reply bytes to expect; IsReachable builds the
// scenario, sends the commands one by one and asks Shows() about each reply polled after the last.
// One matching reply at any moment is enough, so passing states such as 'B' count as well as final
// ones. The last test follows a single busy_flags fault through two commands.
constexpr int kNoCartridge = -1;

struct Reach {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char *name;
  // Pasted in as JSON without a leading comma. It may be empty but not null, since its first
  // character is read.
  const char *robot;  // the robot's keys in the scenario, after its queue
  // Entries before the last only set the scene; their replies are not matched.
  std::vector<uint8_t> opcodes;
  bool open_recorder;
  uint8_t letter;
  uint8_t flags;
  uint8_t last;
  // -1 lies outside what a reply byte can hold, so it cannot be mistaken for a cartridge value; it
  // turns that comparison off.
  int cartridge = kNoCartridge;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const Reach &c, std::ostream *os) { *os << c.name; }

class StatusBranch : public SimTest, public ::testing::WithParamInterface<Reach> {
 protected:
  bool Shows(const std::vector<uint8_t> &r) const {
    // The size is tested first, so a short or empty reply is a plain no and is not indexed. The
    // bytes must agree within one reply: letter 'I' in one and flags 0x04 in another do not add up
    // to a match.
    const Reach &c = GetParam();
    return r.size() == 90 && r[70] == c.letter && r[69] == c.flags && r[68] == c.last &&
           (c.cartridge == kNoCartridge || r[4] == c.cartridge);
  }
};

TEST_P(StatusBranch, IsReachable) {
  const Reach &c = GetParam();
  // The row's keys follow left and right. InputEmpty thus has left twice, 2 and then 0, and relies
  // on the later value counting.
  const std::string scenario =
      std::string(R"({"robots": [{"queue": "Robot", "left": 2, "right": 5)") +
      (*c.robot ? ", " : "") + c.robot + "}]}";
  char error[200];
  ASSERT_EQ(discrobot_sim_load_scenario(sim, scenario.c_str(), error, sizeof error), DISCROBOT_SIM_OK)
      << error;
  ASSERT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
  if (c.open_recorder) {
    // The last argument is the close flag, so 0 opens; the wait gives the recorder time before the
    // first command.
    discrobot_sim_open_close_callback("Robot", 0, 0, 0);
    Wait(1500);
  }
  bool seen = false;
  std::vector<uint8_t> last_reply;
  for (size_t i = 0; i < c.opcodes.size(); ++i) {
    ASSERT_TRUE(Send(Cmd(c.opcodes[i])));
    const bool final = i + 1 == c.opcodes.size();
    // 600 looks 100 ms apart allow each command up to 60 seconds of simulated time. If that runs
    // out the loop just ends, and seen decides.
    for (int poll = 0; poll < 600; ++poll) {
      // Read before the check that ends the loop, so the status left when the robot comes to rest
      // is looked at too, not just those in motion.
      last_reply = Status();
      if (final && Shows(last_reply)) seen = true;
      const discrobot_sim_robot_state st = State();
      // An open cover also keeps the loop going, so CoverOpen's 5000 ms are waited out before the
      // discs are checked.
      if (!st.busy && !st.pending_commands && st.state_letter != 'C') break;
      Wait(100);
    }
  }
  EXPECT_TRUE(seen) << "last reply: state '" << char(last_reply.size() == 90 ? last_reply[70] : '?')
                    << "', flags " << int(last_reply.size() == 90 ? last_reply[69] : 0) << ", last command "
                    << int(last_reply.size() == 90 ? last_reply[68] : 0);
  EXPECT_EQ(State().frames_refused, 0u);
  EXPECT_EQ(discrobot_sim_check_discs(sim, "Robot"), DISCROBOT_SIM_OK);
  EXPECT_EQ(discrobot_sim_uninstall(sim), DISCROBOT_SIM_OK);
}

using namespace wire;

// JSON has no hexadecimal, so the scenarios give flags and cartridges in decimal: 44 is 0x2C, 32
// is 0x20, 132 is 0x84. A fault without flags expects the value its kind gives by itself, such as
// 0x04 for not_picked. IdleFinished and BusyRunning share scenario and command and differ only in
// the moment that matches.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, StatusBranch,
    ::testing::Values(
        // The state letters.
        Reach{"IdleFinished", "", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"BusyRunning", "", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'B', 0, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"BusyWithFlags", R"("faults": [{"kind": "busy_flags", "flags": 8}])", {MOVE_RIGHTBIN_TO_LEFTBIN},
              false, 'B', 0x08, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"CoverOpen", R"("faults": [{"kind": "cover_open", "at_ms": 1000, "duration_ms": 5000}])",
              {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'C', 0, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"LostInAPrinterReset", R"("faults": [{"kind": "printer_reset"}])", {MOVE_RIGHTBIN_TO_LEFTBIN},
              false, 'I', 0, 0},
        // Input empty: 0x24, and 0x2C counts as it.
        Reach{"InputEmpty", R"("left": 0)", {MOVE_LEFTBIN_TO_RECORDER}, true, 'I', 0x24, MOVE_LEFTBIN_TO_RECORDER},
        Reach{"InputEmptyWithStall", R"("faults": [{"kind": "not_picked", "flags": 44}])",
              {MOVE_RIGHTBIN_TO_RECORDER}, true, 'I', 0x2C, MOVE_RIGHTBIN_TO_RECORDER},
        // Dropped (0x28), by the command that dropped it.
        Reach{"DroppedAtRecorder", "", {MOVE_RIGHTBIN_TO_RECORDER}, false, 'I', 0x28, MOVE_RIGHTBIN_TO_RECORDER},
        Reach{"DroppedOnThePrinterPath", R"("faults": [{"kind": "drop", "command": "MOVE_RECORDER_TO_PRINTER"}])",
              {MOVE_RIGHTBIN_TO_RECORDER, MOVE_RECORDER_TO_PRINTER}, true, 'I', 0x28, MOVE_RECORDER_TO_PRINTER},
        Reach{"DroppedAtLeftBin", R"("faults": [{"kind": "drop", "command": "MOVE_PRINTER_TO_LEFTBIN"}])",
              {MOVE_RIGHTBIN_TO_PRINTER, MOVE_PRINTER_TO_LEFTBIN}, false, 'I', 0x28, MOVE_PRINTER_TO_LEFTBIN},
        Reach{"DroppedAtReject", R"("faults": [{"kind": "drop", "command": "MOVE_TO_REJECT"}])",
              {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_REJECT}, false, 'I', 0x28, MOVE_TO_REJECT},
        Reach{"DroppedOnTheWayToTheRecorder", R"("faults": [{"kind": "drop", "command": "MOVE_TO_RECORDER"}])",
              {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_RECORDER}, false, 'I', 0x28, MOVE_TO_RECORDER},
        Reach{"DroppedElsewhere", R"("faults": [{"kind": "drop"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x28,
              MOVE_RIGHTBIN_TO_LEFTBIN},
        // Not picked (0x04 or 0x20 alone), by where the pick was.
        Reach{"NotPicked", R"("faults": [{"kind": "not_picked"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x04,
              MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"NotPickedOtherBit", R"("faults": [{"kind": "not_picked", "flags": 32}])", {MOVE_RIGHTBIN_TO_LEFTBIN},
              false, 'I', 0x20, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"QuickPickFindsNothing", "", {MOVE_TO_RECORDER, QUICK_PICK}, true, 'I', 0x04, QUICK_PICK},
        Reach{"NotPickedAtPrinter", "", {MOVE_PRINTER_TO_RIGHTBIN}, false, 'I', 0x04, MOVE_PRINTER_TO_RIGHTBIN},
        Reach{"MispickFromRecorder", "", {MOVE_RECORDER_TO_PRINTER}, true, 'I', 0x04, MOVE_RECORDER_TO_PRINTER},
        // The other flags, one by one.
        Reach{"CartridgeCode", R"("faults": [{"kind": "cartridge_code"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I',
              0x02, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"Cartridge1Empty", R"("faults": [{"kind": "cartridge_empty", "cartridge": 1}])",
              {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x10, MOVE_RIGHTBIN_TO_LEFTBIN, 1},
        Reach{"Cartridge2Empty", R"("faults": [{"kind": "cartridge_empty", "cartridge": 2}])",
              {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x10, MOVE_RIGHTBIN_TO_LEFTBIN, 2},
        Reach{"Cartridge3Empty", R"("faults": [{"kind": "cartridge_empty", "cartridge": 3}])",
              {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x10, MOVE_RIGHTBIN_TO_LEFTBIN, 3},
        Reach{"OtherCartridgeEmpty", R"("faults": [{"kind": "cartridge_empty", "cartridge": 132}])",
              {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x10, MOVE_RIGHTBIN_TO_LEFTBIN, 0x84},
        Reach{"ArmErrorIntoPrinter", R"("faults": [{"kind": "arm_error"}])", {MOVE_RIGHTBIN_TO_PRINTER}, false, 'I',
              0x40, MOVE_RIGHTBIN_TO_PRINTER},
        Reach{"MultiPickLeftToRight", R"("faults": [{"kind": "multi_pick"}])", {MOVE_LEFTBIN_TO_RIGHTBIN}, false,
              'I', 0x40, MOVE_LEFTBIN_TO_RIGHTBIN},
        Reach{"MultiPickRightToLeft", R"("faults": [{"kind": "multi_pick"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false,
              'I', 0x40, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"ArmErrorElsewhere", R"("faults": [{"kind": "arm_error"}])", {MOVE_TO_LEFT_IN}, false, 'I', 0x40,
              MOVE_TO_LEFT_IN},
        Reach{"CarriageStall", R"("faults": [{"kind": "carriage_stall"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I',
              0x08, MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"CarrierMovement", R"("faults": [{"kind": "carrier"}])", {MOVE_RIGHTBIN_TO_LEFTBIN}, false, 'I', 0x80,
              MOVE_RIGHTBIN_TO_LEFTBIN},
        Reach{"TrayMovement", R"("faults": [{"kind": "tray_movement"}])", {MOVE_PRINTER_TRAY_OUT}, false, 'I', 0x01,
              MOVE_PRINTER_TRAY_OUT}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The flags a busy_flags fault shows go with the command: it finishes
// without an error, and the next command runs.
TEST_F(SimTest, BusyFlagsGoWithTheCommand) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_BUSY_FLAGS;
  f.value = 0x40;
  // One use only, so the second command below runs without the flags.
  f.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  Wait(1000);
  EXPECT_EQ(State().state_letter, 'B');
  EXPECT_EQ(State().error_flags, 0x40);
  Settle();
  EXPECT_EQ(State().error_flags, 0);
  // The disc did arrive, so the flags shown on the way did not stop the move; the next command
  // takes it back and leaves 0.
  EXPECT_EQ(State().discs.left_bin, 1u);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN)));
  Settle();
  EXPECT_EQ(State().discs.left_bin, 0u);
  // One above 0xFF, the most a single flag byte holds. The rest of f is as it was when accepted,
  // so the value is the reason for the refusal.
  f.value = 0x100;
  EXPECT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_INVALID);
}

}  // namespace
}  // namespace discrobot::sim_test
