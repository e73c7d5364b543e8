/*
 * Checks the command writer and the tray, error and reset moves built on it against a simulated
 * robot and a simulated clock, so waits are measured exactly. A test arranges faults or altered
 * status replies, makes the call, then compares the print jobs, the log lines, the elapsed
 * milliseconds and the stored robot record. Faults and reply rewrites act underneath the code
 * under test, so its own retry and polling loops run in full. Taking the log also empties it, so
 * each comparison covers just the lines written since the last one. Order therefore matters: start
 * times, job counts and cleared traces have to be taken before the call they measure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"
#include "testing/engine_fixture.h"
#include "testing/sim_library_fixture.h"

namespace discrobot {
namespace {

using testing::SimFault;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Turns a frame into the vector type that recorded jobs come in, so the two compare directly.
std::vector<uint8_t> Bytes(const CommandFrame &frame) {
  return {frame.bytes.begin(), frame.bytes.end()};
}

class WriterTest : public testing::OneRobotTest {
 protected:
  // Returns a snapshot of the registry record. Later writes don't show in it, so call it again
  // after each command whose effect is to be checked.
  RobotContext Context() {
    RobotContext copy;
    EXPECT_TRUE(LookupRobotContext(kRobot, &copy, nullptr));
    return copy;
  }
};

TEST_F(WriterTest, AFrameGoesOutAsOneRawJob) {
  EXPECT_TRUE(PortWrite(kRobot, MOVE_TO_PRINTER.data(), 8, 1));
  ASSERT_EQ(discrobot_sim_job_count(sim_, kRobot), 1u);
  discrobot_sim_job job{};
  uint8_t data[16] = {};
  discrobot_sim_get_job(sim_, kRobot, 0, &job, data, sizeof data);
  EXPECT_STREQ(job.doc_name, "Quillon Command");
  EXPECT_STREQ(job.datatype, "RAW");
  EXPECT_EQ(job.pages, 1u);
  EXPECT_EQ(job.size, 8u);
  EXPECT_EQ(job.complete, 1u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), Bytes(MOVE_TO_PRINTER));
  // The number before the bar is the log level: 3 for call lines, 1 for errors.
  EXPECT_THAT(TakeLog(), ElementsAre("3|PortWrite:  MOVE_TO_PRINTER"));
  EXPECT_EQ(Context().bLastCommandSent, OP_MOVE_TO_PRINTER);
}

TEST_F(WriterTest, LengthCountsItsLowEightBitsOnly) {
  EXPECT_TRUE(PortWrite(kRobot, TWO_FRAME_SEQUENCE.data(), 16, 0));
  // 264 is 0x108, and its low eight bits are 8, so exactly one frame goes out. The 16 above fits
  // in eight bits and stays 16.
  EXPECT_TRUE(PortWrite(kRobot, PICK_DROP_DISC.data(), 264, 0));
  const auto jobs = Jobs(kRobot);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], std::vector<uint8_t>(TWO_FRAME_SEQUENCE.begin(), TWO_FRAME_SEQUENCE.end()));
  EXPECT_EQ(jobs[1], Bytes(PICK_DROP_DISC));
  // The name is looked up from byte 2 of the buffer alone, so the two-frame sequence is logged by
  // its first frame.
  EXPECT_THAT(TakeLog(),
              ElementsAre("3|PortWrite:  UNKNOWN (1)", "3|PortWrite:  PICK_DROP_DISC"));
  EXPECT_EQ(Context().bLastCommandSent, 0);  // neither was recorded
}

// Each way a print job can fail, on every attempt: six attempts, five
// pauses of 100 ms, the lines of each attempt, and no handle left open.
TEST_F(WriterTest, FailedJobsAreTriedSixTimes) {
  struct Case {
    const char *what;
    discrobot_sim_fault fault;
    // The error lines of a single attempt, in order; the call line is not among them because it is
    // written once, before the first attempt.
    std::vector<std::string> lines_per_attempt;
  };
  const std::string count_line = "1|ERROR: dwBytesWritten != dwBytesRead!";
  const std::string start_line = "1|ERROR: Failed StartDocStartPage!";
  // A failed open logs just the count line, since 0 of 8 bytes were written. A failed write is
  // tried twice within an attempt but logged once. A short write reports success, so only the byte
  // count gives it away.
  const std::vector<Case> cases = {
      {"queue cannot be opened", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5),
       {count_line}},
      {"document cannot be started", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_START_DOC, 5),
       {start_line, count_line}},
      {"page cannot be started", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_START_PAGE, 5),
       {start_line, count_line}},
      {"both writes fail", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31),
       {"1|ERROR: Failed WritePrinter!", count_line}},
      {"short write", SimFault(DISCROBOT_SIM_FAULT_SHORT_WRITE, 0, 4), {count_line}},
  };
  for (const Case &c : cases) {
    // These faults have no use limit, so without this the previous case's fault would still be
    // active.
    discrobot_sim_clear_faults(sim_);
    AddFault(kRobot, c.fault);
    // Jobs pile up over the cases; this marks where the current case's jobs begin.
    const uint32_t jobs_before = discrobot_sim_job_count(sim_, kRobot);
    const uint64_t start = time_.Elapsed();
    EXPECT_FALSE(PortWrite(kRobot, MOVE_TO_RECORDER.data(), 8, 1)) << c.what;
    EXPECT_EQ(time_.Elapsed() - start, 500u) << c.what;
    std::vector<std::string> expected = {"3|PortWrite:  MOVE_TO_RECORDER"};
    for (int attempt = 0; attempt < 6; ++attempt) {
      expected.insert(expected.end(), c.lines_per_attempt.begin(), c.lines_per_attempt.end());
    }
    EXPECT_THAT(TakeLog(), ElementsAreArray(expected)) << c.what;
    EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u) << c.what;
    // A failed write is recorded as the last command all the same.
    EXPECT_EQ(Context().bLastCommandSent, OP_MOVE_TO_RECORDER) << c.what;
    // Without this reset, the opcode left by one case would satisfy the next case's check even if
    // nothing had been recorded.
    SetLastCommand(kRobot, 0);
    // Every job that was started was ended.
    for (uint32_t i = jobs_before; i < discrobot_sim_job_count(sim_, kRobot); ++i) {
      discrobot_sim_job job{};
      discrobot_sim_get_job(sim_, kRobot, i, &job, nullptr, 0);
      EXPECT_EQ(job.complete, 1u) << c.what << " job " << i;
    }
  }
}

// A null name is no queue. Handed to the platform's spooler it would name
// the print server itself, so nothing reaches the spooler for it: no
// attempt, no pause, and the failure is the call's answer.
TEST_F(WriterTest, ANullNameReachesNoSpooler) {
  discrobot_sim_clear_trace(sim_);
  const uint64_t start = time_.Elapsed();
  EXPECT_FALSE(PortWrite(nullptr, RESET_ROBOTICS.data(), 8, 0));
  EXPECT_FALSE(ResetRobotics(nullptr));
  EXPECT_EQ(time_.Elapsed() - start, 0u);
  EXPECT_EQ(discrobot_sim_trace_count(sim_), 0u);
  // The call line is written before the name is tested, so it appears even though no attempt
  // follows.
  EXPECT_THAT(TakeLog(), ElementsAre("3|PortWrite:  UNKNOWN (5)", "3|RESET Robotics..",
                                     "3|PortWrite:  UNKNOWN (5)"));
}

TEST_F(WriterTest, ASecondWriteRescuesTheAttempt) {
  // The last argument limits the fault to one use: the first write fails and the second, on the
  // same open job, goes through. Hence no error line and a single job.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31, 1));
  EXPECT_TRUE(PortWrite(kRobot, QUICK_PICK.data(), 8, 0));
  EXPECT_THAT(TakeLog(), ElementsAre("3|PortWrite:  QUICK_PICK"));
  EXPECT_EQ(Jobs(kRobot), std::vector<std::vector<uint8_t>>{Bytes(QUICK_PICK)});
}

// What ending the document answers is not looked at: a spooler that
// delivered the job and still reports a failed end must not have the robot
// carry the command out twice.
TEST_F(WriterTest, AFailedEndOfTheDocumentIsNotLookedAt) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_END_DOC, 31));
  const uint64_t start = time_.Elapsed();
  EXPECT_TRUE(PortWrite(kRobot, MOVE_TO_PRINTER.data(), 8, 1));
  // No time passing means no pause, and so no second attempt.
  EXPECT_EQ(time_.Elapsed() - start, 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|PortWrite:  MOVE_TO_PRINTER"));
  EXPECT_EQ(discrobot_sim_job_count(sim_, kRobot), 1u);
  EXPECT_EQ(Context().bLastCommandSent, OP_MOVE_TO_PRINTER);
  EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u);
}

TEST_F(WriterTest, ALaterAttemptCanSucceed) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5, 2));
  const uint64_t start = time_.Elapsed();
  EXPECT_TRUE(PortWrite(kRobot, QUICK_PICK.data(), 8, 0));
  // The first two opens fail, and a 100 ms pause precedes the second and the third attempt.
  EXPECT_EQ(time_.Elapsed() - start, 200u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|PortWrite:  QUICK_PICK",
                                     "1|ERROR: dwBytesWritten != dwBytesRead!",
                                     "1|ERROR: dwBytesWritten != dwBytesRead!"));
}

TEST_F(WriterTest, ResetRoboticsSendsTheResetFrameOnly) {
  EXPECT_TRUE(ResetRobotics(kRobot));
  EXPECT_EQ(Jobs(kRobot), std::vector<std::vector<uint8_t>>{Bytes(RESET_ROBOTICS)});
  EXPECT_THAT(TakeLog(), ElementsAre("3|RESET Robotics..", "3|PortWrite:  UNKNOWN (5)"));
  // With no use limit this fault outlasts all six attempts, and the failed write becomes the
  // reset's answer.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5));
  EXPECT_FALSE(ResetRobotics(kRobot));
}

TEST_F(WriterTest, TrayAlreadyInPlaceCostsOneQuery) {
  // A disc on the tray counts as in.
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    // Only the 90-byte status replies are altered. The checksum has to be renewed after the edit
    // so that the reply still matches its contents.
    if (size != 90) return;
    r[71] = 'D';
    testing::ReplyRewriter::FixChecksum(r);
  });
  discrobot_sim_clear_trace(sim_);
  const uint64_t start = time_.Elapsed();
  MovePrinterTray(kRobot, PrinterTrayLetter::kIn);
  // The tray is judged before the first sleep, so a tray already in place costs no time.
  EXPECT_EQ(time_.Elapsed(), start);
  EXPECT_EQ(discrobot_sim_job_count(sim_, kRobot), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|MovePrinterTray 'I'"));
}

TEST_F(WriterTest, TrayIsDrivenOutAndWatchedUntilItIsThere) {
  // If the tray were already out, the call would return at once and the test would prove nothing.
  ASSERT_EQ(State(kRobot).printer_tray, 'I');
  const uint64_t start = time_.Elapsed();
  MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  EXPECT_EQ(State(kRobot).printer_tray, 'O');
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_PRINTER_TRAY_OUT));
  // Written at once, seen in place at the check 2000 ms later.
  EXPECT_EQ(time_.Elapsed() - start, 2000u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|MovePrinterTray 'O'", "3|Moving printer tray out",
                                     "3|PortWrite:  MOVE_PRINTER_TRAY_OUT"));
}

// A tray move lost in a printer reset is sent again at the next pass.
TEST_F(WriterTest, ATrayMoveLostInAResetIsSentAgain) {
  MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  MovePrinterTray(kRobot, PrinterTrayLetter::kIn);
  // Added after two undisturbed moves, and for one use, so it hits the third move only. The next
  // pass still finds the tray in and sends the command again.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, 0, 1));
  MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  EXPECT_EQ(State(kRobot).printer_tray, 'O');
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_PRINTER_TRAY_OUT, OP_MOVE_PRINTER_TRAY_IN,
                                            OP_MOVE_PRINTER_TRAY_OUT, OP_MOVE_PRINTER_TRAY_OUT));
}

TEST_F(WriterTest, TrayOfABusyRobotIsLeftAloneUntilTheBound) {
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    // With the state byte saying busy, the idle test fails on each pass, so neither the command
    // nor its log line is produced.
    r[70] = 'B';
    testing::ReplyRewriter::FixChecksum(r);
  });
  const uint64_t start = time_.Elapsed();
  MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  // Passes start at 0, 2000 and so on up to 28000 ms; after the fifteenth sleep the elapsed time
  // equals the limit, which ends the loop.
  EXPECT_EQ(time_.Elapsed() - start, 30000u);
  EXPECT_EQ(discrobot_sim_job_count(sim_, kRobot), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|MovePrinterTray 'O'"));
}

TEST_F(WriterTest, KillErrorOnACleanRobotWritesNothing) {
  discrobot_sim_clear_trace(sim_);
  const uint64_t start = time_.Elapsed();
  KillError(kRobot);
  // The loop sleeps once before it looks at the robot again, so even a robot without errors takes
  // one 200 ms pass.
  EXPECT_EQ(time_.Elapsed() - start, 200u);
  EXPECT_EQ(discrobot_sim_job_count(sim_, kRobot), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|KillError()", "3|<-KillError() exiting"));
}

TEST_F(WriterTest, KillErrorRepeatsTheClearUntilItsBound) {
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    // Flags that never go away on an otherwise idle robot make each pass send another clear.
    r[69] = 0x04;
    testing::ReplyRewriter::FixChecksum(r);
  });
  const uint64_t start = time_.Elapsed();
  KillError(kRobot);
  const uint64_t took = time_.Elapsed() - start;
  // The bound is tested with "greater than": at exactly 10000 ms the loop goes round once more and
  // ends at 10200. Clears go out at 0, 200 and so on up to 10000, which makes 51.
  EXPECT_GT(took, 10000u);
  EXPECT_LE(took, 10200u);
  const auto jobs = Jobs(kRobot);
  EXPECT_EQ(jobs.size(), 51u);  // one before each 200 ms pass
  for (const auto &job : jobs) EXPECT_EQ(job, Bytes(CLEAR_ERROR));
  const auto lines = TakeLog();
  EXPECT_EQ(lines.front(), "3|KillError()");
  EXPECT_EQ(lines.back(), "3|<-KillError() exiting");
}

TEST_F(WriterTest, KillErrorClearsARealError) {
  // A pick that finds nothing leaves the robot idle with flags.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0, 1));
  PortWrite(kRobot, MOVE_RIGHTBIN_TO_PRINTER.data(), 8, 0);
  // Gives the simulated robot time to attempt the pick and fall idle again; a clear is sent only
  // to an idle robot.
  time_.Sleep(20000);
  ASSERT_NE(State(kRobot).error_flags, 0);
  // Drops the lines of the setup so that the comparison below sees KillError's alone.
  TakeLog();
  KillError(kRobot);
  EXPECT_EQ(State(kRobot).error_flags, 0);
  EXPECT_EQ(State(kRobot).state_letter, 'I');
  // A single write line shows that one clear was enough: the query 200 ms later already found the
  // robot idle without flags.
  EXPECT_THAT(TakeLog(), ElementsAre("3|KillError()", "3|PortWrite:  UNKNOWN (9)",
                                     "3|<-KillError() exiting"));
}

}  // namespace
}  // namespace discrobot
