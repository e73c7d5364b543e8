/*
 * Calls PreCommandProcess directly with an eight-byte entry and checks how it prepares that entry
 * for a simulated robot. The entry is both input and output: the call may replace it in place,
 * while its answer, the tray callbacks, the jobs written, the virtual time spent and the log are
 * checked beside it. The robot's context, job list, log and the TrayCalls singleton live longer
 * than one call, so the looping tests clear or measure what they compare before each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/precommand.h"
#include "protocol/writer.h"
#include "engine/tests/stage_fixture.h"

namespace discrobot {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimFault;
using testing::TrayCalls;

using Entry = std::array<uint8_t, 8>;

Entry Of(const CommandFrame &frame) { return frame.bytes; }
// Copies the seven letters and the byte after them, so the text must hold at least eight bytes.
Entry Of(const PseudoCommand &text) {
  Entry e{};
  std::memcpy(e.data(), text.data(), 8);
  return e;
}
// Takes the entry by value, so the constant it came from stays intact. Byte 7 is the checksum in a
// frame and the terminator in a pseudo command.
Entry WithLast(Entry e, uint8_t last) {
  e[7] = last;
  return e;
}

// No worker is started here, so the waits measured are the stage's own.
class PreCommandTest : public testing::StageTest {};

// The decision table: what is sent, which callbacks are made in which
// order, what else goes to the robot, how long it takes, and the lines.
TEST_F(PreCommandTest, EachRowPreparesAndResolvesTheEntry) {
  struct Case {
    const char *what;
    Entry entry;
    // Decides the pick rows: the same PICK_DROP_DISC moves the tray out and waits 2000 ms at
    // LOC_PRINTER, but adds nothing at LOC_LEFT_BIN.
    uint8_t position;
    // 3 is the left bin and 4 the right. With 0 the source depends on the command: INTOREC falls
    // back to the right bin, INTOOUT to the left.
    uint32_t input_bin;
    // For MOVE_TO_RECORDER, 'O' gives a callback without a wait, 'X' a callback and 5000 ms, and
    // 'I' neither. Moves out of the recorder wait 5000 ms under all three letters, and moves from
    // a bin to the recorder do not wait even with 'X'.
    char recorder;  // status byte 72
    // 0 is expected only for the complete HAFTERR entry: its two frames have already been written
    // by the call, and the entry itself stays unchanged.
    uint32_t answer;
    Entry sent;
    // The callback's close flags in order: 0 opens the recorder tray, 1 closes it.
    std::vector<uint32_t> calls;
    // Only what the stage writes by itself; the prepared entry is not among these jobs.
    std::vector<std::vector<uint8_t>> jobs;
    uint64_t ms;
    std::vector<std::string> lines;  // after the stage's first line
  };
  // Both frames are expected in one job, not two.
  const auto two = TwoFrames();
  const auto tray_out = Bytes(MOVE_PRINTER_TRAY_OUT);
  const std::vector<std::string> tray_lines = {"3|MovePrinterTray 'O'", "3|Moving printer tray out",
                                               "3|PortWrite:  MOVE_PRINTER_TRAY_OUT"};
  const Entry hafterr = Of(PSEUDO_HAFTERR);
  // With its last byte changed the frame no longer counts as MOVE_TO_RECORDER: despite the letter
  // 'X' there is no callback and no wait.
  const Entry bad_checksum = WithLast(Of(MOVE_TO_RECORDER), 0x00);
  const std::vector<Case> cases = {
      {"pick at the printer", Of(PICK_DROP_DISC), LOC_PRINTER, 4, 'I', 1, Of(PICK_DROP_DISC), {},
       {tray_out}, 2000, tray_lines},
      {"quick pick at the printer", Of(QUICK_PICK), LOC_PRINTER, 4, 'I', 1, Of(QUICK_PICK), {},
       {tray_out}, 2000, tray_lines},
      {"pick at a bin", Of(PICK_DROP_DISC), LOC_LEFT_BIN, 4, 'I', 1, Of(PICK_DROP_DISC), {}, {}, 0,
       {}},
      {"two frames", hafterr, LOC_NONE, 4, 'I', 0, hafterr, {}, {two}, 0,
       {"3|PortWrite:  UNKNOWN (1)", "3|PreCommandProcess() returning FALSE"}},
      {"HAFTERR without its terminator", WithLast(hafterr, 'X'), LOC_NONE, 4, 'I', 1,
       WithLast(hafterr, 'X'), {}, {}, 0, {}},
      {"right bin to recorder", Of(MOVE_RIGHTBIN_TO_RECORDER), LOC_NONE, 4, 'X', 1,
       Of(MOVE_RIGHTBIN_TO_RECORDER), {0}, {}, 0, {}},
      {"left bin to recorder", Of(MOVE_LEFTBIN_TO_RECORDER), LOC_NONE, 4, 'X', 1,
       Of(MOVE_LEFTBIN_TO_RECORDER), {0}, {}, 0, {}},
      {"to an open recorder", Of(MOVE_TO_RECORDER), LOC_NONE, 4, 'O', 1, Of(MOVE_TO_RECORDER), {0},
       {}, 0, {}},
      {"to a closed recorder", Of(MOVE_TO_RECORDER), LOC_NONE, 4, 'X', 1, Of(MOVE_TO_RECORDER), {0},
       {}, 5000, {}},
      {"to a recorder of another letter", Of(MOVE_TO_RECORDER), LOC_NONE, 4, 'I', 1,
       Of(MOVE_TO_RECORDER), {}, {}, 0, {}},
      {"recorder to printer", Of(MOVE_RECORDER_TO_PRINTER), LOC_NONE, 4, 'O', 1,
       Of(MOVE_RECORDER_TO_PRINTER), {0}, {}, 5000, {}},
      {"recorder to left bin", Of(MOVE_RECORDER_TO_LEFTBIN), LOC_NONE, 4, 'I', 1,
       Of(MOVE_RECORDER_TO_LEFTBIN), {0}, {}, 5000, {}},
      {"recorder to right bin", Of(MOVE_RECORDER_TO_RIGHTBIN), LOC_NONE, 4, 'X', 1,
       Of(MOVE_RECORDER_TO_RIGHTBIN), {0}, {}, 5000, {}},
      {"printer to reject", Of(MOVE_PRINTER_TO_REJECT), LOC_PRINTER, 4, 'O', 1,
       Of(MOVE_PRINTER_TO_REJECT), {1}, {}, 0, {}},
      {"to reject from anywhere", Of(MOVE_TO_REJECT), LOC_LEFT_BIN, 4, 'X', 1, Of(MOVE_TO_REJECT),
       {1}, {}, 0, {}},
      {"INTOREC, left bin", Of(PSEUDO_INTOREC), LOC_NONE, 3, 'X', 1, Of(MOVE_LEFTBIN_TO_RECORDER),
       {0}, {}, 0, {"3|Moving input (Left Bin) to recorder"}},
      {"INTOREC, right bin", Of(PSEUDO_INTOREC), LOC_NONE, 4, 'X', 1, Of(MOVE_RIGHTBIN_TO_RECORDER),
       {0}, {}, 0, {"3|Moving input (Right Bin) to recorder"}},
      {"INTOREC, no bin", Of(PSEUDO_INTOREC), LOC_NONE, 0, 'X', 1, Of(MOVE_RIGHTBIN_TO_RECORDER),
       {0}, {}, 0, {"3|Moving input (Right Bin) to recorder"}},
      {"INTOREC by its seven letters", WithLast(Of(PSEUDO_INTOREC), 'Z'), LOC_NONE, 3, 'X', 1,
       Of(MOVE_LEFTBIN_TO_RECORDER), {0}, {}, 0, {"3|Moving input (Left Bin) to recorder"}},
      {"MVTOINP, left bin", Of(PSEUDO_MVTOINP), LOC_NONE, 3, 'X', 1, Of(MOVE_TO_LEFT_IN), {}, {}, 0,
       {"3|Moving input (Left Bin) to recorder"}},
      {"MVTOINP, right bin", Of(PSEUDO_MVTOINP), LOC_NONE, 4, 'X', 1, Of(MOVE_TO_RIGHTBIN), {}, {},
       0, {"3|Moving input (Right Bin) to recorder"}},
      {"INTOPTR, left bin", Of(PSEUDO_INTOPTR), LOC_NONE, 3, 'X', 1, Of(MOVE_LEFTBIN_TO_PRINTER),
       {}, {}, 0, {"3|Moving input (Left Bin) to printer"}},
      {"INTOPTR, right bin", Of(PSEUDO_INTOPTR), LOC_NONE, 4, 'X', 1, Of(MOVE_RIGHTBIN_TO_PRINTER),
       {}, {}, 0, {"3|Moving input Right Bin) to printer"}},
      {"INTOOUT, right bin", Of(PSEUDO_INTOOUT), LOC_NONE, 4, 'X', 1, Of(MOVE_RIGHTBIN_TO_LEFTBIN),
       {}, {}, 0, {"3|Moving Input to Output (Right->Left Bin)"}},
      {"INTOOUT, left bin", Of(PSEUDO_INTOOUT), LOC_NONE, 3, 'X', 1, Of(MOVE_LEFTBIN_TO_RIGHTBIN),
       {}, {}, 0, {"3|Moving Input to Output (Left->Right Bin)"}},
      {"INTOOUT, no bin", Of(PSEUDO_INTOOUT), LOC_NONE, 0, 'X', 1, Of(MOVE_LEFTBIN_TO_RIGHTBIN), {},
       {}, 0, {"3|Moving Input to Output (Left->Right Bin)"}},
      {"a frame with a wrong checksum", bad_checksum, LOC_NONE, 4, 'X', 1, bad_checksum, {}, {}, 0,
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MovePrinterTray(kRobot, PrinterTrayLetter::kIn);  // after a case that moved it out
    TrayCalls::Get().Clear();
    // Counted after the tray was moved in, so that a job from that move is not taken for one of
    // this case.
    const size_t jobs_before = Jobs(kRobot).size();
    Edit([&](RobotContext &ctx) {
      ctx.bCurrentPosition = c.position;
      ctx.dwInputBin = c.input_bin;
    });
    // Holds for every later status reply until changed, with the checksum corrected so that the
    // altered record still reads as valid.
    RewriteBytes({{72, static_cast<uint8_t>(c.recorder)}});
    // Drops the lines of the preparation above, because the whole log is compared below.
    TakeLog();
    Entry entry = c.entry;
    const uint64_t start = Now();
    EXPECT_EQ(PreCommandProcess(kRobot, entry.data()), c.answer);
    EXPECT_EQ(Now() - start, c.ms);
    EXPECT_EQ(entry, c.sent);
    EXPECT_EQ(TrayCalls::Get().Flags(), c.calls);
    for (const auto &call : TrayCalls::Get().Calls()) {
      EXPECT_EQ(call.robot, kRobot);
      // For a closed recorder the difference must be 5000; a callback made after the wait would
      // give 0.
      EXPECT_EQ(port::TickMs() - call.tick, c.ms) << "the callback comes before any wait";
    }
    const auto jobs = Jobs(kRobot);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(jobs.begin() + jobs_before, jobs.end()), c.jobs);
    // The name comes from byte 2 of the original entry, since the call may have replaced its copy.
    // For INTOREC that byte is 'T', giving "UNKNOWN (84)" and not the name of the resolved move.
    std::vector<std::string> lines = {"3|PreCommandProcess:  " +
                                      std::string(CommandNameOf(c.entry[2]).data())};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(TakeLog(), lines);
  }
}

// A tray move lost in a printer reset before a pick at the printer is sent
// again by the tray move itself; the stage writes nothing more.
TEST_F(PreCommandTest, ATrayMoveLostInAResetIsOnlySentAgain) {
  Edit([](RobotContext &ctx) { ctx.bCurrentPosition = LOC_PRINTER; });
  // The fault strikes once, so the second sending gets through.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, 0, 1));
  Entry entry = Of(QUICK_PICK);
  EXPECT_TRUE(PreCommandProcess(kRobot, entry.data()));
  // The lost job is listed too, hence two equal entries.
  EXPECT_EQ(Jobs(kRobot), (std::vector<std::vector<uint8_t>>{Bytes(MOVE_PRINTER_TRAY_OUT),
                                                              Bytes(MOVE_PRINTER_TRAY_OUT)}));
}

TEST_F(PreCommandTest, PseudoCommandsAreLoggedByTheirThirdLetter) {
  Entry entry = Of(PSEUDO_INTOREC);
  PreCommandProcess(kRobot, entry.data());
  // The front line is the one wanted, as resolving INTOREC logs a second line after it.
  EXPECT_EQ(TakeLog().front(), "3|PreCommandProcess:  UNKNOWN (84)");
}

// A status that cannot be read at once is asked for again; one that stays
// away counts as a recorder tray that may be closed, so the arm is not sent
// into a closed tray (a pick there finds nothing, a drop falls).
TEST_F(PreCommandTest, AnUnreadableStatusIsReadAgainAndThenTakenForAClosedTray) {
  struct Case {
    const char *what;
    // Three bad records use up one query's reads. The next query succeeds and reads 'X', so the
    // first case takes 40 + 500 + 5000 = 5540 ms; with no readable record, six queries bring it to
    // 7740 ms.
    uint32_t bad_records;  // 0: every record from now on
    uint64_t at_least_ms;
  };
  // A failed query costs its two 20 ms pauses; queries are 500 ms apart;
  // the tray then gets 5000 ms to open.
  const std::vector<Case> cases = {
      {"one query fails", 3, 40 + 500 + 5000},
      {"every query fails", 0, 6 * 40 + 5 * 500 + 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fault with count 0 never runs out, so each case starts by removing earlier ones.
    discrobot_sim_clear_faults(sim_);
    TrayCalls::Get().Clear();
    AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM, 0, 0, c.bad_records));
    Entry entry = Of(MOVE_TO_RECORDER);  // the robot's letter is 'X'
    const uint64_t start = Now();
    EXPECT_TRUE(PreCommandProcess(kRobot, entry.data()));
    EXPECT_GE(Now() - start, c.at_least_ms);
    // The 100 ms of slack is less than the 500 ms between queries, so an extra query would fail
    // the test.
    EXPECT_LE(Now() - start, c.at_least_ms + 100);
    EXPECT_EQ(TrayCalls::Get().Flags(), std::vector<uint32_t>{0});
  }
}

// A robot the registry does not know: its input bin reads as the right
// bin and its arm position as unknown.
TEST_F(PreCommandTest, AnUnknownRobotIsResolvedAgainstTheRightBin) {
  Entry entry = Of(PSEUDO_INTOPTR);
  EXPECT_TRUE(PreCommandProcess("Robot Two", entry.data()));
  EXPECT_EQ(entry, Of(MOVE_RIGHTBIN_TO_PRINTER));
  // The entry was overwritten by the first call and must be filled again. An unknown position is
  // not the printer, so this pick moves no tray.
  entry = Of(PICK_DROP_DISC);
  EXPECT_TRUE(PreCommandProcess("Robot Two", entry.data()));
  // Shows that nothing meant for the unknown name went to the robot that does exist.
  EXPECT_THAT(Jobs(kRobot), IsEmpty());
  // A null entry is refused with FALSE, even for a known robot.
  EXPECT_FALSE(PreCommandProcess(kRobot, nullptr));
}

}  // namespace
}  // namespace discrobot
