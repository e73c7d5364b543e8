// The robot model: status records, each frame's effect, and each fault as
// the status bytes report it.
#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

// Follows one move through the long status record, from idle to busy and back. The record is 90
// bytes: 0x01 first, 0x04 last, and at 88 the sum of bytes 1 to 87. Loaded with 2 discs left and 5
// right, the bins must read 3 and 4 after one move from right to left.
TEST_F(SimTest, StatusRecordFollowsTheRobotsState) {
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 2, 5);
  std::vector<uint8_t> r = Status();
  ASSERT_EQ(r.size(), 90u);
  EXPECT_EQ(r[0], 0x01);
  EXPECT_EQ(r[89], 0x04);
  EXPECT_EQ(r[88], Sum(r, 1, 87));
  EXPECT_EQ(r[70], 'I');
  EXPECT_EQ(r[71], 'I');
  EXPECT_EQ(r[72], 'X');
  EXPECT_EQ(r[67], 'E');
  // Bytes 52 to 66 hold exactly the 15 characters of this text, with no terminator, so the robot
  // type letter follows directly at 67.
  EXPECT_EQ(std::string(r.begin() + 52, r.begin() + 67), "QUILLON PRO 3.1");
  EXPECT_EQ(r[68], 0);
  EXPECT_EQ(r[69], 0);

  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  // Read before Settle, while the move still runs: byte 68 names the command as soon as it is
  // taken, not once it is done.
  r = Status();
  EXPECT_EQ(r[70], 'B');
  EXPECT_EQ(r[68], wire::MOVE_RIGHTBIN_TO_LEFTBIN);
  Settle();
  r = Status();
  EXPECT_EQ(r[70], 'I');
  // Picks and drops counted big-endian, most significant byte first.
  EXPECT_EQ((std::vector<uint8_t>(r.begin() + 5, r.begin() + 9)), (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(State().discs.left_bin, 3u);
  EXPECT_EQ(State().discs.right_bin, 4u);
  // The top of the right stack (disc 7) went to the top of the left one.
  uint32_t where = 0;
  EXPECT_EQ(discrobot_sim_disc_location(sim, "Robot", 7, &where), DISCROBOT_SIM_OK);
  EXPECT_EQ(where, static_cast<uint32_t>(DISCROBOT_SIM_LOC_LEFT_BIN));
}

// The short record is 77 bytes with its checksum at 75. The test spreads it out to the long layout
// and compares it with what the simulator gives as the long record of the same robot.
TEST_F(SimTest, OlderFirmwareRepliesWithTheShortRecord) {
  AddRobot("Old", DISCROBOT_SIM_MODEL_QUILLON, 0, 3);
  // A nonzero option byte makes the one loss of the short form visible: byte 84 of the long record
  // has no counterpart in it.
  ASSERT_TRUE(Send(wire::MakeFrame(wire::OPTIONS, 0x03), "Old"));
  const std::vector<uint8_t> old = Status("Old");
  ASSERT_EQ(old.size(), 77u);
  EXPECT_EQ(old[75], Sum(old, 1, 74));
  EXPECT_EQ(old[76], 0x04);
  EXPECT_EQ(old[64], 'I');  // state letter, byte 70 of the long form
  EXPECT_EQ(old[61], 'A');  // robot type
  // Converted back it is the long record with the newer bytes zero.
  std::vector<uint8_t> full(90, 0xEE);
  discrobot_sim_status_record(sim, "Old", full.data());
  std::vector<uint8_t> converted(90, 0);
  // Short bytes 0 to 40 keep their place, 41 to 66 move up by 6 and 67 to 74 by 7, so the state
  // letter goes from 64 to 70 and the robot type from 61 to 67. Long bytes 41 to 46, 73 and 82 to
  // 87 have no source and stay zero.
  std::copy(old.begin(), old.begin() + 41, converted.begin());
  std::copy(old.begin() + 41, old.begin() + 67, converted.begin() + 47);
  std::copy(old.begin() + 67, old.begin() + 75, converted.begin() + 74);
  // The checksum can be carried over unchanged because the inserted bytes are zero and add nothing
  // to the sum.
  converted[88] = old[75];
  converted[89] = old[76];
  EXPECT_EQ(converted[88], Sum(converted, 1, 87));
  // Bytes 84 and 88 are left out on purpose: the long record holds option byte 0x03, so its sum
  // differs from the converted one as well.
  for (size_t i : {0, 4, 52, 60, 66, 67, 68, 69, 70, 71, 72}) EXPECT_EQ(converted[i], full[i]) << i;
  EXPECT_EQ(full[84], 0x03);  // the robot holds the option byte, the old form cannot say it
  EXPECT_EQ(converted[84], 0);
}

// Each stage of a move is traced at the moment it ends, not at the moment
// the robot was last looked at: the trace is a timeline people read.
TEST_F(SimTest, TraceStampsWorkWhenItEnds) {
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 2, 5);
  discrobot_sim_clear_trace(sim);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  Wait(60000);  // one look, long after the move ended
  EXPECT_FALSE(State().busy);
  // The largest value stands for a line not found, since 0 is a valid time stamp on a clock that
  // starts at zero.
  unsigned long long starts = ~0ull, done = ~0ull;
  char line[512];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    unsigned long long at = 0;
    // The number conversion skips the blanks that pad the stamp, so "[     12000 ms]" reads as
    // 12000; lines without a stamp are passed over.
    if (std::sscanf(line, "[%llu ms]", &at) != 1) continue;
    if (std::strstr(line, "MOVE_RIGHTBIN_TO_LEFTBIN starts")) starts = at;
    if (std::strstr(line, "MOVE_RIGHTBIN_TO_LEFTBIN done")) done = at;
  }
  ASSERT_NE(starts, ~0ull);
  ASSERT_NE(done, ~0ull);
  // Travel 1500, pick 1000, travel 1500, drop 700: done when the drop ends.
  EXPECT_EQ(done - starts, 4700u);
}

// A limit keeps the newest lines; none at all keeps nothing.
TEST_F(SimTest, TraceKeepsTheNewestLinesUpToItsLimit) {
  AddRobot();
  ASSERT_EQ(discrobot_sim_set_trace_limit(sim, 2), DISCROBOT_SIM_OK);
  // One command sent through the spooler traces more than two lines, the last of them for closing
  // the printer, so that line must be at index 1, the newest of the two kept.
  ASSERT_TRUE(Send(Cmd(wire::CLEAR_ERROR)));
  EXPECT_EQ(discrobot_sim_trace_count(sim), 2u);
  char line[512];
  discrobot_sim_trace_line(sim, 1, line, sizeof line);
  EXPECT_NE(std::strstr(line, "ClosePrinter"), nullptr) << line;
  // Lowering the limit also drops lines already held, not just later ones: the count falls from 2
  // to 0 before anything new is sent.
  ASSERT_EQ(discrobot_sim_set_trace_limit(sim, 0), DISCROBOT_SIM_OK);
  EXPECT_EQ(discrobot_sim_trace_count(sim), 0u);
  ASSERT_TRUE(Send(Cmd(wire::CLEAR_ERROR)));
  EXPECT_EQ(discrobot_sim_trace_count(sim), 0u);
  EXPECT_EQ(discrobot_sim_set_trace_limit(nullptr, 1), DISCROBOT_SIM_INVALID);
}

// One row of the frame table: the frames are sent in order, each settled before the next, and the
// remaining fields are what the robot must show after the last one. The eight disc counts of a row
// add up to the 5 discs loaded, so a new row has to account for each disc, including those on the
// floor or in the arm.
struct FrameCase {
  const char *name;
  std::vector<std::array<uint8_t, 8>> frames;
  // Opens the recorder tray before the first frame; with it closed, a disc brought to the recorder
  // ends on the floor.
  bool open_recorder;
  uint8_t flags;
  // The opcode of the last frame the robot took, which is recorded even when the motion itself is
  // refused.
  uint8_t last;
  std::array<uint32_t, 8> discs;  // recorder, printer, left, right, reject, arm, floor, outside
  char printer_tray;
  uint32_t arm;
};
// Where the arm ends up.
constexpr uint32_t kNowhere = DISCROBOT_SIM_LOC_NONE;
constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;
constexpr uint32_t kLeft = DISCROBOT_SIM_LOC_LEFT_BIN;
constexpr uint32_t kRight = DISCROBOT_SIM_LOC_RIGHT_BIN;
constexpr uint32_t kReject = DISCROBOT_SIM_LOC_REJECT;
// Named in test listings by its name, not by its bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class FrameEffect : public SimTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameEffect, MovesDiscsAndReports) {
  const FrameCase &c = GetParam();
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 0, 5);
  // The open and close callback takes a queue name but no simulator, so the simulator must be
  // installed before the callback can reach it. It is uninstalled at the end because a second one
  // cannot be installed meanwhile.
  ASSERT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
  // A last argument of 0 opens the tray, 1 closes it. No wait is needed here: the tray has the
  // time the arm takes to fetch a disc.
  if (c.open_recorder) discrobot_sim_open_close_callback("Robot", 0, 0, 0);
  for (const auto &f : c.frames) {
    ASSERT_TRUE(Send(f));
    Settle();
  }
  const discrobot_sim_robot_state st = State();
  EXPECT_EQ(st.error_flags, c.flags);
  EXPECT_EQ(st.last_command, c.last);
  // Same order as the discs field of FrameCase; the two must be changed together, or counts are
  // compared with the wrong place.
  const std::array<uint32_t, 8> discs = {st.discs.recorder, st.discs.printer, st.discs.left_bin,
                                         st.discs.right_bin, st.discs.reject, st.discs.arm,
                                         st.discs.floor, st.discs.outside};
  EXPECT_EQ(discs, c.discs);
  EXPECT_EQ(st.printer_tray, static_cast<uint8_t>(c.printer_tray));
  EXPECT_EQ(st.arm_position, c.arm);
  // The robot is idle again even after a failed move; an error shows in the flags, not in the
  // state letter.
  EXPECT_EQ(st.state_letter, 'I');
  EXPECT_EQ(discrobot_sim_check_discs(sim, "Robot"), DISCROBOT_SIM_OK);
  EXPECT_EQ(discrobot_sim_uninstall(sim), DISCROBOT_SIM_OK);
}

// Flags combine bits: a failed pick from a bin gives 0x24, which is 0x20 and 0x04, a dropped disc
// gives 0x28, which is 0x20 and 0x08, and an empty quick pick 0x04 alone. While flags are set a
// motion is refused: in MotionRefusedWhileFlagged the last command becomes 0x82, yet the arm stays
// at the left bin where the first pick failed. CLEAR_ERROR and RESET_ROBOTICS clear the flags
// without moving the arm. GoogleTest builds test names from the row names, so these must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameEffect,
    ::testing::Values(
        FrameCase{"RightToLeft", {Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)}, false, 0, 0x85, {0, 0, 1, 4, 0, 0, 0, 0}, 'I', kLeft},
        FrameCase{"IntoPrinterLeavesTrayInWithDisc", {Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER)}, false, 0, 0x84,
                  {0, 1, 0, 4, 0, 0, 0, 0}, 'D', kPrinter},
        FrameCase{"PrinterToRejectTakesTheTrayOut",
                  {Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER), Cmd(wire::MOVE_PRINTER_TO_REJECT)}, false, 0, 0x8C,
                  {0, 0, 0, 4, 1, 0, 0, 0}, 'O', kReject},
        FrameCase{"IntoOpenRecorder", {Cmd(wire::MOVE_RIGHTBIN_TO_RECORDER)}, true, 0, 0x83, {1, 0, 0, 4, 0, 0, 0, 0}, 'I', kRecorder},
        FrameCase{"ClosedRecorderDropsTheDisc", {Cmd(wire::MOVE_RIGHTBIN_TO_RECORDER)}, false, 0x28, 0x83,
                  {0, 0, 0, 4, 0, 0, 1, 0}, 'I', kRecorder},
        FrameCase{"EmptyInputBin", {Cmd(wire::MOVE_LEFTBIN_TO_RECORDER)}, true, 0x24, 0x80, {0, 0, 0, 5, 0, 0, 0, 0}, 'I', kLeft},
        FrameCase{"QuickPickFindsNothing", {Cmd(wire::MOVE_TO_RECORDER), Cmd(wire::QUICK_PICK)}, true, 0x04, 0x9A,
                  {0, 0, 0, 5, 0, 0, 0, 0}, 'I', kRecorder},
        FrameCase{"QuickPickHoldsWhatItFinds",
                  {Cmd(wire::MOVE_RIGHTBIN_TO_RECORDER), Cmd(wire::MOVE_TO_RECORDER), Cmd(wire::QUICK_PICK)}, true, 0, 0x9A,
                  {0, 0, 0, 4, 0, 1, 0, 0}, 'I', kRecorder},
        FrameCase{"PickAndDropByHand",
                  {Cmd(wire::MOVE_TO_RIGHTBIN), Cmd(wire::PICK_DROP_DISC), Cmd(wire::MOVE_TO_REJECT), Cmd(wire::PICK_DROP_DISC)}, false, 0,
                  0x92, {0, 0, 0, 4, 1, 0, 0, 0}, 'I', kReject},
        FrameCase{"TrayOut", {Cmd(wire::MOVE_PRINTER_TRAY_OUT)}, false, 0, 0x93, {0, 0, 0, 5, 0, 0, 0, 0}, 'O', kNowhere},
        FrameCase{"ClearErrorClearsFlags", {Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN), Cmd(wire::CLEAR_ERROR)}, false, 0, 0x09,
                  {0, 0, 0, 5, 0, 0, 0, 0}, 'I', kLeft},
        FrameCase{"MotionRefusedWhileFlagged", {Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN), Cmd(wire::MOVE_TO_REJECT)}, false, 0x24,
                  0x82, {0, 0, 0, 5, 0, 0, 0, 0}, 'I', kLeft},
        FrameCase{"ResetRoboticsClearsAndKeepsTheArm", {Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN), Cmd(wire::RESET_ROBOTICS)}, false, 0,
                  0x05, {0, 0, 0, 5, 0, 0, 0, 0}, 'I', kLeft}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Every frame of the command table, byte for byte as the protocol lists
// it, is taken; the options frame with any option byte.
TEST_F(SimTest, EveryFrameOfTheTableIsTaken) {
  AddRobot();
  // The last byte of a frame is the sum of the first seven modulo 256: 0x1B + 0x04 + 0x0E + 0xFF
  // is 0x12C, sent as 0x2C. The second half of the sequence is the exception, ending in 0x33 where
  // the sum would be 0x4E. The bytes are written out, not built with MakeFrame, so that an error
  // in the builder cannot hide itself.
  const std::vector<std::vector<uint8_t>> jobs = {
      {0x1B, 0x04, 0x09, 0, 0, 0, 0, 0x28}, {0x1B, 0x04, 0x80, 0, 0, 0, 0, 0x9F},
      {0x1B, 0x04, 0x81, 0, 0, 0, 0, 0xA0}, {0x1B, 0x04, 0x82, 0, 0, 0, 0, 0xA1},
      {0x1B, 0x04, 0x83, 0, 0, 0, 0, 0xA2}, {0x1B, 0x04, 0x84, 0, 0, 0, 0, 0xA3},
      {0x1B, 0x04, 0x85, 0, 0, 0, 0, 0xA4}, {0x1B, 0x04, 0x86, 0, 0, 0, 0, 0xA5},
      {0x1B, 0x04, 0x87, 0, 0, 0, 0, 0xA6}, {0x1B, 0x04, 0x88, 0, 0, 0, 0, 0xA7},
      {0x1B, 0x04, 0x8A, 0, 0, 0, 0, 0xA9}, {0x1B, 0x04, 0x8B, 0, 0, 0, 0, 0xAA},
      {0x1B, 0x04, 0x8C, 0, 0, 0, 0, 0xAB}, {0x1B, 0x04, 0x8D, 0, 0, 0, 0, 0xAC},
      {0x1B, 0x04, 0x8E, 0, 0, 0, 0, 0xAD}, {0x1B, 0x04, 0x8F, 0, 0, 0, 0, 0xAE},
      {0x1B, 0x04, 0x90, 0, 0, 0, 0, 0xAF}, {0x1B, 0x04, 0x91, 0, 0, 0, 0, 0xB0},
      {0x1B, 0x04, 0x92, 0, 0, 0, 0, 0xB1}, {0x1B, 0x04, 0x93, 0, 0, 0, 0, 0xB2},
      {0x1B, 0x04, 0x94, 0, 0, 0, 0, 0xB3}, {0x1B, 0x04, 0x98, 0, 0, 0, 0, 0xB7},
      {0x1B, 0x04, 0x99, 0, 0, 0, 0, 0xB8}, {0x1B, 0x04, 0x9A, 0, 0, 0, 0, 0xB9},
      {0x1B, 0x04, 0x05, 0, 0, 0, 0, 0x24}, {0x1B, 0x04, 0x0E, 0, 0, 0, 0, 0x2D},
      {0x1B, 0x04, 0x0E, 0x03, 0, 0, 0, 0x30}, {0x1B, 0x04, 0x0E, 0xFF, 0, 0, 0, 0x2C},
      {0x1B, 0x04, 0x01, 0x00, 0x08, 0, 0, 0x28, 0x1B, 0x33, 0, 0, 0, 0, 0, 0x33}};
  // Nothing settles between the jobs, so frames are also taken while the robot is busy; the test
  // is about acceptance, not about what each command does.
  for (const auto &job : jobs) ASSERT_TRUE(Send(job));
  EXPECT_EQ(State().frames_refused, 0u);
  // The last job is 16 bytes long but counts as one command, so the count equals the jobs and not
  // the 8-byte frames.
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), jobs.size());
  EXPECT_EQ(wire::TwoFrameSequence(), jobs.back());
  EXPECT_EQ(Cmd(wire::QUICK_PICK), (wire::Frame{0x1B, 0x04, 0x9A, 0, 0, 0, 0, 0xB9}));
}

// A frame the library gets wrong is refused, traced, and changes nothing:
// the robot stays as the good command before it left it.
struct WrongFrame {
  const char *name;
  std::vector<uint8_t> job;
  // Refused frames, not jobs: a 16-byte job with both halves refused counts 2, and a 3-byte piece
  // counts 1.
  uint32_t refused;
};
void PrintTo(const WrongFrame &c, std::ostream *os) { *os << c.name; }

class RefusedFrame : public SimTest, public ::testing::WithParamInterface<WrongFrame> {};

TEST_P(RefusedFrame, ChangesNothing) {
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 0, 5);
  // Leaves a state that differs from a fresh robot's, last command MOVE_TO_REJECT and arm at the
  // reject place, so a wrong frame that reset or altered it would show.
  ASSERT_TRUE(Send(Cmd(wire::MOVE_TO_REJECT)));
  Settle();
  // Drops the lines of the good command, so that the refusals counted below belong to the wrong
  // job alone.
  discrobot_sim_clear_trace(sim);
  // The spooler takes the job although the robot will not: a refusal shows in the robot's counter
  // and trace, not as a failed send.
  ASSERT_TRUE(Send(GetParam().job));
  Settle();
  const discrobot_sim_robot_state st = State();
  EXPECT_EQ(st.frames_refused, GetParam().refused);
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 1u);
  EXPECT_EQ(st.last_command, wire::MOVE_TO_REJECT);
  EXPECT_EQ(st.error_flags, 0);
  EXPECT_EQ(st.arm_position, static_cast<uint32_t>(DISCROBOT_SIM_LOC_REJECT));
  EXPECT_EQ(st.discs.right_bin, 5u);
  uint32_t traced = 0;
  char line[300];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    if (std::strstr(line, " refused: ")) ++traced;
  }
  EXPECT_EQ(traced, GetParam().refused);
}

// Each row is wrong in one respect, so the other bytes must stay right. The opcode and parameter
// rows carry a correct sum, such as 0x1B + 0x04 + 0x89 = 0xA8, or they would be refused for the
// checksum and prove nothing. The two halves of the sequence stand or fall together: a wrong half
// also gets the other one refused, hence the 2.
INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedFrame,
    ::testing::Values(
        WrongFrame{"BadChecksum", {0x1B, 0x04, 0x85, 0, 0, 0, 0, 0x00}, 1},
        WrongFrame{"OpcodeNotInTheTable", {0x1B, 0x04, 0x89, 0, 0, 0, 0, 0xA8}, 1},
        WrongFrame{"OpcodeWithANameButNoFrame", {0x1B, 0x04, 0x95, 0, 0, 0, 0, 0xB4}, 1},
        WrongFrame{"WrongFirstByte", {0x1C, 0x04, 0x85, 0, 0, 0, 0, 0xA5}, 1},
        WrongFrame{"WrongSecondByte", {0x1B, 0x05, 0x85, 0, 0, 0, 0, 0xA5}, 1},
        WrongFrame{"ParameterByteSet", {0x1B, 0x04, 0x85, 0x01, 0, 0, 0, 0xA5}, 1},
        WrongFrame{"OptionsWithASecondParameter", {0x1B, 0x04, 0x0E, 0x03, 0x01, 0, 0, 0x31}, 1},
        WrongFrame{"SequenceWithoutItsSecondHalf", {0x1B, 0x04, 0x01, 0x00, 0x08, 0, 0, 0x28}, 1},
        WrongFrame{"SecondHalfAlone", {0x1B, 0x33, 0, 0, 0, 0, 0, 0x33}, 1},
        WrongFrame{"SequenceWithAWrongFirstHalf",
                   {0x1B, 0x04, 0x01, 0, 0, 0, 0, 0x20, 0x1B, 0x33, 0, 0, 0, 0, 0, 0x33}, 2},
        WrongFrame{"SecondHalfWithAChecksum",
                   {0x1B, 0x04, 0x01, 0, 0x08, 0, 0, 0x28, 0x1B, 0x33, 0, 0, 0, 0, 0, 0x4E}, 2},
        WrongFrame{"PieceOfAFrame", {0x1B, 0x04, 0x85}, 1}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The option byte shows in the status at once, without Settle, while the two-frame sequence keeps
// the robot busy until it settles.
TEST_F(SimTest, OptionsAndTwoFrameSequence) {
  AddRobot();
  ASSERT_TRUE(Send(wire::MakeFrame(wire::OPTIONS, 0x02)));
  EXPECT_EQ(Status()[84], 0x02);
  ASSERT_TRUE(Send(wire::TwoFrameSequence()));
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 2u);  // the second half is part of the sequence
  EXPECT_EQ(Status()[70], 'B');
  Settle();
  const auto r = Status();
  EXPECT_EQ(r[68], wire::TWO_FRAME_SEQUENCE);
  EXPECT_EQ(r[69], 0);
}

// One row of the fault table: a single fault, the frame that meets it and the status expected
// afterwards.
struct FaultCase {
  const char *name;
  uint32_t kind;
  // Its meaning depends on the kind: for NOT_PICKED a nonzero value replaces flag 0x04, for
  // CARTRIDGE_EMPTY it appears in status byte 4, and for PRINTER_RESET 0 loses the command before
  // it acts and 1 after.
  uint32_t value;
  std::array<uint8_t, 8> frame;
  uint8_t flags;
  uint8_t last;
  uint32_t right_after;  // discs left in the right bin
  uint32_t floor;
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class RobotFault : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

// Adds a fault that fires once, checks the status it leaves, then clears the flags and sends the
// same frame again. The second pass shows that the rule is used up and that the fault left no disc
// lost or doubled.
TEST_P(RobotFault, ReportedAsTheStatusBytesSay) {
  const FaultCase &c = GetParam();
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 0, 5);
  discrobot_sim_fault f{};
  f.kind = c.kind;
  f.value = c.value;
  f.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  ASSERT_TRUE(Send(c.frame));
  Settle();
  auto r = Status();
  ASSERT_EQ(r.size(), 90u);
  EXPECT_EQ(r[69], c.flags);
  EXPECT_EQ(r[68], c.last);
  EXPECT_EQ(r[70], 'I');
  EXPECT_EQ(State().discs.right_bin, c.right_after);
  EXPECT_EQ(State().discs.floor, c.floor);
  if (c.kind == DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY) {
    EXPECT_EQ(r[4], c.value);
  }
  if (c.kind == DISCROBOT_SIM_FAULT_TRAY_MOVEMENT) {
    EXPECT_EQ(r[71], 'X');
  }
  // The rule fired once: after clearing, the same command works.
  ASSERT_TRUE(Send(Cmd(wire::CLEAR_ERROR)));
  ASSERT_TRUE(Send(c.frame));
  Settle();
  EXPECT_EQ(Status()[69], 0);
  EXPECT_EQ(discrobot_sim_check_discs(sim, "Robot"), DISCROBOT_SIM_OK);
}

// Only Dropped puts a disc on the floor: 4 in the bin and 1 on the floor make the 5 loaded. The
// other failed moves leave all 5 in the bin. A printer reset sets no flag and returns the last
// command to 0, so the disc count alone tells the two variants apart. MultiPick and ArmError share
// 0x40 and look the same in the flags byte.
INSTANTIATE_TEST_SUITE_P(
    Faults, RobotFault,
    ::testing::Values(
        FaultCase{"NotPicked", DISCROBOT_SIM_FAULT_NOT_PICKED, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x04, 0x85, 5, 0},
        FaultCase{"NotPickedOther", DISCROBOT_SIM_FAULT_NOT_PICKED, 0x20, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x20, 0x85, 5, 0},
        FaultCase{"MultiPick", DISCROBOT_SIM_FAULT_MULTI_PICK, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x40, 0x85, 5, 0},
        FaultCase{"Dropped", DISCROBOT_SIM_FAULT_DROP, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x28, 0x85, 4, 1},
        FaultCase{"CarriageStall", DISCROBOT_SIM_FAULT_CARRIAGE_STALL, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x08, 0x85, 5, 0},
        FaultCase{"ArmError", DISCROBOT_SIM_FAULT_ARM_ERROR, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x40, 0x85, 5, 0},
        FaultCase{"Carrier", DISCROBOT_SIM_FAULT_CARRIER, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x80, 0x85, 5, 0},
        FaultCase{"TrayMovement", DISCROBOT_SIM_FAULT_TRAY_MOVEMENT, 0, Cmd(wire::MOVE_PRINTER_TRAY_OUT), 0x01, 0x93, 5, 0},
        FaultCase{"CartridgeCode", DISCROBOT_SIM_FAULT_CARTRIDGE_CODE, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x02, 0x85, 5, 0},
        FaultCase{"CartridgeEmpty", DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY, 2, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0x10, 0x85, 5, 0},
        FaultCase{"PrinterResetLosesTheCommand", DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0,
                  0, 5, 0},
        FaultCase{"PrinterResetAfterActing", DISCROBOT_SIM_FAULT_PRINTER_RESET, 1, Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), 0, 0,
                  4, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(SimTest, ThirdPickFromTheRightBinFails) {
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 5, 5);
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_NOT_PICKED;
  f.location = DISCROBOT_SIM_LOC_RIGHT_BIN;
  // Lets two matching picks pass and fails the third; the location limits the counting to the
  // right bin.
  f.skip = 2;
  f.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  const std::array<uint8_t, 8> moves[] = {Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN),
                                          Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)};
  std::vector<uint8_t> flags;
  for (const auto &m : moves) {
    ASSERT_TRUE(Send(m));
    Settle();
    flags.push_back(State().error_flags);
  }
  // Picks from the left bin do not count; the fourth move is the third pick on the right.
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 0x04}));
}

// The cover stops the clock of the move, not the move itself: 1000 ms are done when it opens, it
// closes at 21000, and the remaining 3700 ms end at 24700. The looks fall at 1500 and 20500 (C),
// 21500 and 24600 (B) and 24800 (I), close on either side of the changes.
TEST_F(SimTest, CoverOpenPausesTheMoveAndReportsC) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_COVER_OPEN;
  f.at_ms = 1000;
  f.duration_ms = 20000;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));  // 1500 + 1000 + 1500 + 700 ms
  Wait(1500);
  EXPECT_EQ(Status()[70], 'C');
  Wait(19000);
  EXPECT_EQ(Status()[70], 'C');
  Wait(1000);  // cover closed at 21000; 3700 ms of the move were left
  EXPECT_EQ(Status()[70], 'B');
  Wait(3100);
  EXPECT_EQ(Status()[70], 'B');
  Wait(200);
  EXPECT_EQ(Status()[70], 'I');
  EXPECT_EQ(State().discs.left_bin, 1u);
}

// While a label prints, a status read gives 1 byte instead of a record. It still does after 29000
// ms and no longer after 30500. The tray then goes from D to O with the disc still lying on it.
TEST_F(SimTest, LabelPrintRepliesOneByteThenTrayComesOut) {
  AddRobot();
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER)));
  Settle();
  EXPECT_EQ(Status()[71], 'D');
  // The EMF datatype marks this as a page to print; the bytes are filler and form no command
  // frame.
  ASSERT_TRUE(Send(std::vector<uint8_t>(1000, 0x55), "Robot", "NT EMF 1.008"));
  EXPECT_EQ(Status().size(), 1u);
  Wait(29000);
  EXPECT_EQ(Status().size(), 1u);
  Wait(1500);
  const auto r = Status();
  ASSERT_EQ(r.size(), 90u);
  EXPECT_EQ(r[71], 'O');
  EXPECT_EQ(State().labels_printed, 1u);
  EXPECT_EQ(State().discs.printer, 1u);
}

}  // namespace
}  // namespace discrobot::sim_test

namespace discrobot::sim_test {

// The printer tray and the recorder hold one disc: a second one is dropped.
TEST_F(SimTest, ASecondDiscSlidesOffTheFirst) {
  // The right bin gives up two discs: one stays in the printer, one goes to the floor, and flags
  // 0x28 match those of a disc dropped at a closed recorder.
  AddRobot("Robot", DISCROBOT_SIM_MODEL_QUILLON_PRO, 0, 5);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER)));
  Settle();
  ASSERT_EQ(State().discs.printer, 1u);
  ASSERT_EQ(State().printer_tray, 'D');
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER)));
  Settle();
  const discrobot_sim_robot_state st = State();
  EXPECT_EQ(st.error_flags, 0x28);
  EXPECT_EQ(st.discs.printer, 1u);
  EXPECT_EQ(st.discs.floor, 1u);
  EXPECT_EQ(discrobot_sim_check_discs(sim, "Robot"), DISCROBOT_SIM_OK);
}

}  // namespace discrobot::sim_test
