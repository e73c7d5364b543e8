#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/sync.h"
#include "discrobot/robot.h"
#include "protocol/commands.h"
#include "protocol/writer.h"
#include "registry/registry.h"
#include "api/tests/label_print.h"
#include "testing/context_access.h"
#include "testing/sim_library_fixture.h"

namespace discrobot {
namespace {

using testing::ReplyRewriter;
using testing::SimFault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using Frames = std::vector<std::vector<uint8_t>>;

// Turns a fixed-size command into the vector form that Jobs returns, so that the two compare
// directly.
std::vector<uint8_t> Bytes(const CommandFrame &frame) {
  return {frame.bytes.begin(), frame.bytes.end()};
}

// Fixture with one known robot, kRobot. Its helpers go around the API to read and change the
// stored context, so a test can begin from a state that would otherwise take a real job to reach.
class ControlTest : public testing::OneRobotTest {
 protected:
  // Returns a copy: assigning to its fields changes nothing in the registry, which is what
  // ChangeContext is for.
  RobotContext Context(const char *name = kRobot) { return testing::ContextOf(name); }
  template <class Change>
  void ChangeContext(Change change, const char *name = kRobot) {
    testing::ChangeContextOf(name, change);
  }
  // Sets both fields in one change and leaves the rest of the context, such as fJobRunning, as it
  // was.
  void SetStored(uint32_t state, uint32_t error, const char *name = kRobot) {
    ChangeContext([&](RobotContext &c) {
      c.dwSystemState = state;
      c.dwSystemError = error;
    }, name);
  }
  // Frames written since the count `from`.
  Frames JobsSince(const char *queue, size_t from) {
    // Jobs returns the whole history of the queue, so the frames already seen are cut from the
    // front. `from` must be an earlier size of the same queue; a larger number would erase past
    // the end.
    Frames jobs = Jobs(queue);
    jobs.erase(jobs.begin(), jobs.begin() + static_cast<long>(from));
    return jobs;
  }
  // An arm error during a move: the robot stays idle with flags 0x40.
  void MakeArmError() {
    AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_ARM_ERROR, 0, 0, 1));
    // The move is written straight to the port, so no worker is there to notice the error. That is
    // why the stored state and error are set by hand below.
    PortWrite(kRobot, MOVE_RIGHTBIN_TO_LEFTBIN.data(), 8, 0);
    time_.Sleep(5000);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(State(kRobot).error_flags, 0x40);
    SetStored(SYSSTATE_ERROR, SYSERR_ARM_MOVE);
  }
};

// ---- Stored state and error ------------------------------------------------------

TEST_F(ControlTest, HostStoresAnyStateAndError) {
  // The values need not be known states. For 0xFFFFFFFF, value + 1 wraps to 0, so the last round
  // stores the highest state together with error 0.
  for (uint32_t value : {0u, 2u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Robot_SetSystemState(kRobot, value), RES_SUCCESS);
    EXPECT_EQ(Robot_SetSystemError(kRobot, value + 1), RES_SUCCESS);
    EXPECT_EQ(Context().dwSystemState, value);
    EXPECT_EQ(Context().dwSystemError, value + 1);
    EXPECT_EQ(Context().bLastErrorFlags, 0);
  }
  // The context still holds the state 0xFFFFFFFF with error 0: an error of 0 alone does not make a
  // robot idle.
  EXPECT_FALSE(IsRobotIdle(kRobot));
  TakeLog();
  EXPECT_EQ(Robot_SetSystemState("Nobody", 1), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_SetSystemError("Nobody", 1), RES_GENERAL_ERROR);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_SetSystemState(Nobody, 1)",
                                     "1|Unable to get robot context for Nobody",
                                     "1|SetSystemState: Error unable to get robot context for Nobody",
                                     "3|Robot_SetSystemError(Nobody, 1)",
                                     "1|Unable to get robot context for Nobody",
                                     "1|SetSystemError: Error unable to get robot context for Nobody"));
}

// ---- Robot_KillSystemError -------------------------------------------------------------

TEST_F(ControlTest, KillWithoutAJobClearsTheRobotAndItsStoredError) {
  MakeArmError();
  TakeLog();
  EXPECT_EQ(Robot_KillSystemError(kRobot, 0), RES_SUCCESS);
  EXPECT_EQ(State(kRobot).error_flags, 0);
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context().dwSystemError, SYSERR_NONE);
  // The exact list also fixes the order: the error is cleared at the robot first, then the stored
  // error, then the stored state.
  EXPECT_THAT(TakeLog(),
              ElementsAre("3|Robot_KillSystemError(Robot One, 0)", "3|KillError()",
                          "3|PortWrite:  UNKNOWN (9)", "3|<-KillError() exiting",
                          "4|No thread is running so we are setting the sys err to none",
                          "3|No thread is running so we are setting the sys state to normal"));
}

// Only mode 1 resets the robotics, after the error was cleared.
TEST_F(ControlTest, KillResetsTheRoboticsInModeOneOnly) {
  // The mode is compared as a whole number, not tested as a bit: 0xFFFFFFFF has the lowest bit set
  // and still must not reset the robotics.
  for (uint32_t mode : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    const size_t before = Jobs(kRobot).size();
    EXPECT_EQ(Robot_KillSystemError(kRobot, mode), RES_SUCCESS);
    // The whole list is compared, so for a robot without an error the reset must be the sole frame
    // added, and modes other than 1 must add none.
    EXPECT_EQ(JobsSince(kRobot, before), mode == 1 ? Frames{Bytes(RESET_ROBOTICS)} : Frames{})
        << mode;
  }
}

// The errors with which the library gives up on a job, like any other, are
// cleared by the host when no job runs.
TEST_F(ControlTest, KillClearsTheGivingUpErrors) {
  for (uint32_t error : {SYSERR_COMMAND_NOT_SENT, SYSERR_QUEUE_FULL, SYSERR_STATUS_LOST,
                         SYSERR_COMMAND_NOT_TAKEN, SYSERR_NO_CONTEXT, 13u}) {
    SetStored(SYSSTATE_ERROR, error);
    EXPECT_EQ(Robot_KillSystemError(kRobot, 0), RES_SUCCESS);
    EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE) << error;
    EXPECT_EQ(Context().dwSystemError, SYSERR_NONE) << error;
  }
}

// While the robot's own job runs, its worker owns state and error; another
// robot's job does not stand in the way.
TEST_F(ControlTest, KillLeavesTheStateToTheRobotsOwnJob) {
  MakeArmError();
  // Only the robot's own flag is set, and no worker is counted: the flag alone must be enough to
  // protect the stored state and error.
  ChangeContext([](RobotContext &c) { c.fJobRunning = 1; });
  const size_t before = Jobs(kRobot).size();
  EXPECT_EQ(Robot_KillSystemError(kRobot, 1), RES_SUCCESS);
  EXPECT_EQ(State(kRobot).error_flags, 0);  // cleared at the robot
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(Context().dwSystemError, SYSERR_ARM_MOVE);
  // The reset is looked for as the last frame because the clearing of the error comes before it.
  EXPECT_EQ(JobsSince(kRobot, before).back(), Bytes(RESET_ROBOTICS));
  EXPECT_THAT(TakeLog(), Not(Contains("4|No thread is running so we are setting the sys err to none")));

  ChangeContext([](RobotContext &c) { c.fJobRunning = 0; });
  // Now the reverse: a worker is counted but this robot's flag is clear, so the error left from
  // the first half must go. WorkerStarting needs its WorkerEnded, or the library would go on
  // believing that a worker runs and Robot_Destroy would wait for it.
  core::WorkerStarting();  // some other robot's worker
  EXPECT_EQ(Robot_KillSystemError(kRobot, 0), RES_SUCCESS);
  core::WorkerEnded();
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context().dwSystemError, SYSERR_NONE);
}

TEST_F(ControlTest, KillOfAnUnknownRobotFailsAfterItsBound) {
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_KillSystemError("Nobody", 1), RES_INVALID_ROBOT);
  EXPECT_GT(time_.Elapsed() - start, 10000u);
  // After the clear's own lines, just the store that fails and says so.
  const auto lines = TakeLog();
  const auto after = std::find(lines.begin(), lines.end(), "3|<-KillError() exiting");
  ASSERT_NE(after, lines.end());
  EXPECT_THAT(std::vector<std::string>(after + 1, lines.end()),
              ElementsAre("4|No thread is running so we are setting the sys err to none",
                          "1|Unable to get robot context for Nobody",
                          "1|SetSystemError: Error unable to get robot context for Nobody",
                          "1|KillSystemError: Error in SetSystemError\t(Invalid robot)"));

  // While some worker runs, the state is left to it: nothing is stored, and
  // so nothing fails.
  core::WorkerStarting();
  EXPECT_EQ(Robot_KillSystemError("Nobody", 0), RES_SUCCESS);
  core::WorkerEnded();
  EXPECT_EQ(TakeLog().back(), "3|<-KillError() exiting");
}

// ---- Robot_SystemAction ----------------------------------------------------------

TEST_F(ControlTest, OnlyTheFirstActionBitCounts) {
  // The last byte is the sum of the seven before it: 0x1B + 0x04 + 0x0E + 0x03 = 0x30, and with
  // 0x02 in the fourth place 0x2F. That fourth byte is the new option byte, so 0x02 becomes 0x03
  // when bit 0x01 is set, and 0x03 becomes 0x02 when it is cleared.
  const std::vector<uint8_t> set_on_02 = {0x1B, 0x04, 0x0E, 0x03, 0x00, 0x00, 0x00, 0x30};
  const std::vector<uint8_t> clear_on_03 = {0x1B, 0x04, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x2F};
  // One call and the exact frames it must cause, for a robot of the given model whose option byte
  // starts as `options`.
  struct Case {
    uint32_t actions;
    uint32_t model;
    uint8_t options;
    Frames frames;
  };
  const uint32_t kPro = DISCROBOT_SIM_MODEL_QUILLON_PRO;    // model kind 4
  const uint32_t kPlus = DISCROBOT_SIM_MODEL_QUILLON_PLUS;  // model kind 1
  const Frames tray = {Bytes(MOVE_PRINTER_TRAY_OUT), Bytes(MOVE_PRINTER_TRAY_IN)};
  // "First" means the order of the checks, not the lowest bit: 0xFFFFFFFF contains 0x04 but moves
  // the tray, so 0x10 goes before it. After that 0x44 sets, 0xC0 clears and 0x180 resets. An
  // option bit that already has the wanted value writes nothing on the Pro, while the Plus gets
  // PLAIN_OPTIONS for 0x04 and nothing for 0x40. 0x20B holds no bit that acts.
  const std::vector<Case> cases = {
      {0x10, kPro, 0, tray},
      {0x30, kPro, 0, tray},
      {0xFFFFFFFF, kPro, 0, tray},
      {0x44, kPro, 0x02, {set_on_02}},
      {0x04, kPro, 0x02, {set_on_02}},
      {0x04, kPro, 0x01, {}},
      {0x04, kPlus, 0x01, {Bytes(PLAIN_OPTIONS)}},
      {0x40, kPlus, 0x01, {}},
      {0x40, kPro, 0x03, {clear_on_03}},
      {0x40, kPro, 0x02, {}},
      {0xC0, kPro, 0x03, {clear_on_03}},
      {0x80, kPro, 0, {Bytes(RESET_ROBOTICS)}},
      {0x180, kPro, 0, {Bytes(RESET_ROBOTICS)}},
      {0x100, kPro, 0, {Bytes(CHECK_DISCS_LEFT)}},
      {0x00, kPro, 0, {}},
      {0x20B, kPro, 0, {}},
  };
  // Each case has a robot of its own, so its list of frames starts empty and no earlier action can
  // change its option byte.
  std::vector<std::string> queues;
  for (size_t i = 0; i < cases.size(); ++i) {
    queues.push_back("Robot " + std::to_string(i));
    AddRobot(queues.back().c_str(), cases[i].model,
             [&](discrobot_sim_robot_config &c) { c.option_byte = cases[i].options; });
  }
  char names[32][100];
  // Goes in as the room in `names` and comes back as the number of robots found: the 16 cases and
  // the fixture's own robot make 17. More than 31 cases would need a larger array.
  uint32_t count = 32;
  ASSERT_EQ(Robot_EnumRobots(&names[0][0], 100, &count), RES_SUCCESS);
  ASSERT_EQ(count, cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The result is RES_SUCCESS even where no frame is expected, so only the frames tell whether
    // an action was taken.
    EXPECT_EQ(Robot_SystemAction(queues[i].c_str(), cases[i].actions), RES_SUCCESS) << i;
    EXPECT_EQ(Jobs(queues[i].c_str()), cases[i].frames) << "case " << i;
  }
}

// The new option byte is built from the one in the status, so without a status there is nothing to
// write. The call still reports success, for an unknown robot too.
TEST_F(ControlTest, OptionActionsDoNothingWithoutAStatusOrARobot) {
  discrobot_sim_set_power(sim_, kRobot, 0);
  EXPECT_EQ(Robot_SystemAction(kRobot, SYSACTION_SET_OPTION), RES_SUCCESS);
  EXPECT_EQ(Robot_SystemAction(kRobot, SYSACTION_CLEAR_OPTION), RES_SUCCESS);
  EXPECT_EQ(Robot_SystemAction("Nobody", SYSACTION_SET_OPTION), RES_SUCCESS);
  EXPECT_EQ(Robot_SystemAction("Nobody", SYSACTION_CLEAR_OPTION), RES_SUCCESS);
  EXPECT_THAT(Jobs(kRobot), IsEmpty());
}

// A cancel signals the named robot's event while some worker runs, and
// nothing while none does; an unknown robot is 502 only while one runs.
TEST_F(ControlTest, CancelSignalsTheNamedRobotWhileAnyWorkerRuns) {
  AddRobot("Robot Two");
  Discover();
  TakeLog();
  auto signalled = [this](const char *name) { return Context(name).hCancelCmdEvent->IsSet(); };

  // No worker at all: nothing happens, whoever is named.
  EXPECT_EQ(Robot_SystemAction(kRobot, SYSACTION_CANCEL_JOB), RES_SUCCESS);
  EXPECT_EQ(Robot_SystemAction("Nobody", SYSACTION_CANCEL_JOB), RES_SUCCESS);
  EXPECT_FALSE(signalled(kRobot));
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_SystemAction(Robot One, 32)",
                                     "3|Robot_SystemAction(Nobody, 32)"));

  // Robot Two's job runs.
  ChangeContext([](RobotContext &c) { c.fJobRunning = 1; }, "Robot Two");
  core::WorkerStarting();
  EXPECT_EQ(Robot_SystemAction(kRobot, SYSACTION_CANCEL_JOB), RES_SUCCESS);
  EXPECT_TRUE(signalled(kRobot));
  EXPECT_FALSE(signalled("Robot Two"));
  EXPECT_EQ(Robot_SystemAction("Nobody", SYSACTION_CANCEL_JOB), RES_INVALID_ROBOT);
  EXPECT_EQ(Robot_SystemAction("Robot Two", SYSACTION_CANCEL_JOB), RES_SUCCESS);
  EXPECT_TRUE(signalled("Robot Two"));
  core::WorkerEnded();
  Context(kRobot).hCancelCmdEvent->Reset();
  Context("Robot Two").hCancelCmdEvent->Reset();
  ChangeContext([](RobotContext &c) { c.fJobRunning = 0; }, "Robot Two");
}

// ---- Robot_WaitForPrinting ----------------------------------------------------------

class WaitTest : public ControlTest {
 protected:
  // Every reply reports this state and tray letter.
  void Report(uint8_t state, uint8_t tray) {
    // The two letters are captured by value because the rewriter is called long after Report has
    // returned. Only the 90-byte status replies are changed, and the checksum is made anew so that
    // the changed reply still counts as valid.
    RewriteReplies([state, tray](const char *, uint8_t *r, uint32_t size) {
      if (size != 90) return;
      r[70] = state;
      r[71] = tray;
      ReplyRewriter::FixChecksum(r);
    });
  }
  // Status requests the simulator saw since its trace was cleared.
  uint32_t StatusRequests() {
    // Counts attempts, not queries: one failed query that is tried three times adds three.
    uint32_t count = 0;
    char line[512];
    for (uint32_t i = 0; i < discrobot_sim_trace_count(sim_); ++i) {
      discrobot_sim_trace_line(sim_, i, line, sizeof line);
      if (std::string(line).find("SetPrinterData(") != std::string::npos) ++count;
    }
    return count;
  }
  // Status replies rewritten so far; a test sets it to 0 before each wait.
  int replies_ = 0;
};

TEST_F(WaitTest, EndsWhenTheRobotIsIdleWithTheTrayOutOrUnknown) {
  struct Case {
    uint8_t state, tray;
    const char *line;
  };
  const Case cases[] = {
      {'I', 'O', "2|===COMPLETED PRINTING==="},
      {'C', 'O', "2|===COMPLETED PRINTING==="},
      {'I', 'X', "2|===COMPLETED PRINTING (tray status unknown)==="},
      {'C', 'X', "2|===COMPLETED PRINTING (tray status unknown)==="},
  };
  for (const Case &c : cases) {
    Report(c.state, c.tray);
    TakeLog();
    const uint64_t start = time_.Elapsed();
    EXPECT_EQ(Robot_WaitForPrinting(kRobot), RES_SUCCESS);
    // No time at all may pass, so the status must be read before the first sleep.
    EXPECT_EQ(time_.Elapsed(), start) << c.state << c.tray;  // at once
    EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_WaitForPrinting(Robot One)", c.line));
  }
}

TEST_F(WaitTest, KeepsPollingEvery500MsUntilTheEnd) {
  for (uint8_t state : {'B', 'I', 'C'}) {
    for (uint8_t tray : {'O', 'I', 'D'}) {
      if (state != 'B' && tray == 'O') continue;  // that one ends
      // Four polls that end nothing, then one that ends the wait.
      replies_ = 0;
      // Both bytes are chosen before the count goes up, so state and tray of one reply belong to
      // the same poll. Replies 0 to 3 keep the wait going and reply 4 ends it: five reads with
      // four pauses of 500 ms between them give the 2000 ms checked below.
      RewriteReplies([this, state, tray](const char *, uint8_t *r, uint32_t size) {
        if (size != 90) return;
        r[70] = replies_ < 4 ? state : 'I';
        r[71] = replies_ < 4 ? tray : 'O';
        ++replies_;
        ReplyRewriter::FixChecksum(r);
      });
      const uint64_t start = time_.Elapsed();
      EXPECT_EQ(Robot_WaitForPrinting(kRobot), RES_SUCCESS);
      EXPECT_EQ(time_.Elapsed() - start, 2000u) << state << tray;
      EXPECT_EQ(replies_, 5) << state << tray;
    }
  }
}

TEST_F(WaitTest, FollowsAWholeLabelPrint) {
  // Past the first 20 s of the tick counter, so that the print's first
  // one-byte reply is reported.
  time_.Sleep(20000);
  uint32_t moved = 0;
  // The disc is put in by the operator, so no library job runs and the log holds nothing of a
  // load.
  discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER, 1,
                              &moved);
  ASSERT_EQ(moved, 1u);
  ASSERT_EQ(State(kRobot).printer_tray, 'D');
  testing::PrintLabel(kRobot);
  ASSERT_EQ(State(kRobot).printing, 1u);
  TakeLog();
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_WaitForPrinting(kRobot), RES_SUCCESS);
  const uint64_t took = time_.Elapsed() - start;
  EXPECT_GE(took, 30000u);
  // The end of the print is seen only at the next poll, so the wait may last one interval of 500
  // ms and a little more beyond the print's 30 s.
  EXPECT_LE(took, 30000u + 540u);
  EXPECT_EQ(State(kRobot).labels_printed, 1u);
  EXPECT_EQ(State(kRobot).printer_tray, 'O');
  const auto lines = TakeLog();
  EXPECT_EQ(lines.front(), "3|Robot_WaitForPrinting(Robot One)");
  EXPECT_THAT(lines, Contains("3|No Status...Printing"));
  EXPECT_EQ(lines.back(), "2|===COMPLETED PRINTING===");
}

// A disc that stays in the printer: after the bound the tray is moved out.
TEST_F(WaitTest, DiscStuckInThePrinterIsMovedOutAfterTheBound) {
  uint32_t moved = 0;
  discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER, 1,
                              &moved);
  ASSERT_EQ(State(kRobot).printer_tray, 'D');  // idle, tray in with the disc
  TakeLog();
  const uint64_t start = time_.Elapsed();
  // The timeout comes back as a SYSERR value, not as one of the RES results.
  EXPECT_EQ(Robot_WaitForPrinting(kRobot), SYSERR_WAITING_FOR_PRINTER);
  const uint64_t took = time_.Elapsed() - start;
  EXPECT_GT(took, 600000u);
  EXPECT_LE(took, 600000u + 500u + 2000u);  // one more poll, then the tray's 2000 ms
  EXPECT_EQ(State(kRobot).printer_tray, 'O');
  // Just the one frame: the tray is moved out and left there, ready for the disc to be taken.
  EXPECT_EQ(Jobs(kRobot), Frames{Bytes(MOVE_PRINTER_TRAY_OUT)});
  EXPECT_THAT(TakeLog(),
              ElementsAre("3|Robot_WaitForPrinting(Robot One)", "2|Robot_WaitForPrinting() timed out...",
                          "2|Robot_WaitForPrinting() moving the printer tray out on a "
                          "SYSERR_WAITING_FOR_PRINTER",
                          "3|MovePrinterTray 'O'", "3|Moving printer tray out",
                          "3|PortWrite:  MOVE_PRINTER_TRAY_OUT"));
}

// Only a disc left in the printer is timed by the 600,000 ms: a robot that
// is still printing (busy, tray in or out) is waited for past it.
TEST_F(WaitTest, OnlyADiscLeftInThePrinterIsTimed) {
  struct Case {
    const char *what;
    uint8_t state_before, tray_before;  // for the first 610 s
    uint8_t state_after, tray_after;
    uint32_t result;
  };
  const Case cases[] = {
      {"busy with the tray in, then a disc in it", 'B', 'I', 'I', 'D', SYSERR_WAITING_FOR_PRINTER},
      {"busy with the tray out, then idle", 'B', 'O', 'I', 'O', RES_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t start = time_.Elapsed();
    const uint64_t change = start + 610000;
    RewriteReplies([&, change](const char *, uint8_t *r, uint32_t size) {
      if (size != 90) return;
      const bool before = time_.Elapsed() < change;
      r[70] = before ? c.state_before : c.state_after;
      r[71] = before ? c.tray_before : c.tray_after;
      ReplyRewriter::FixChecksum(r);
    });
    TakeLog();
    const size_t jobs_before = Jobs(kRobot).size();
    EXPECT_EQ(Robot_WaitForPrinting(kRobot), c.result);
    RewriteReplies(nullptr);
    // Ended at the first status after the change: at most one poll later,
    // plus the tray move's own 30 s while the rewritten tray never leaves 'D'.
    const uint64_t took = time_.Elapsed() - start;
    EXPECT_GE(took, 610000u);
    const auto lines = TakeLog();
    if (c.result == RES_SUCCESS) {
      EXPECT_LE(took, 610000u + 500u);
      EXPECT_EQ(lines.back(), "2|===COMPLETED PRINTING===");
      EXPECT_EQ(Jobs(kRobot).size(), jobs_before);
    } else {
      EXPECT_LE(took, 610000u + 500u + 30000u);
      ASSERT_GE(lines.size(), 4u);
      EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
                  ElementsAre("2|Robot_WaitForPrinting() timed out...",
                              "2|Robot_WaitForPrinting() moving the printer tray out on a "
                              "SYSERR_WAITING_FOR_PRINTER",
                              "3|MovePrinterTray 'O'"));
      EXPECT_GT(Jobs(kRobot).size(), jobs_before);
      EXPECT_EQ(Jobs(kRobot).back(), Bytes(MOVE_PRINTER_TRAY_OUT));
    }
  }
}

// A label print longer than the 600,000 ms, during which the driver gives
// no status at all, ends when the print does.
TEST_F(WaitTest, ALongLabelPrintIsWaitedForToItsEnd) {
  constexpr const char *kSlow = "Slow Printer";
  AddRobot(kSlow, DISCROBOT_SIM_MODEL_QUILLON_PRO,
           [](discrobot_sim_robot_config &config) { config.print_ms = 700000; });
  ASSERT_EQ(Discover().size(), 2u);
  uint32_t moved = 0;
  discrobot_sim_operator_move(sim_, kSlow, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER, 1,
                              &moved);
  ASSERT_EQ(moved, 1u);
  testing::PrintLabel(kSlow);
  TakeLog();
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_WaitForPrinting(kSlow), RES_SUCCESS);
  const uint64_t took = time_.Elapsed() - start;
  EXPECT_GE(took, 700000u);
  EXPECT_LE(took, 700000u + 540u);
  EXPECT_EQ(State(kSlow).printer_tray, 'O');
  EXPECT_EQ(TakeLog().back(), "2|===COMPLETED PRINTING===");
}

// Neither end ever comes: no status at all, or a tray letter that never
// changes. The wait still ends, after an hour, as for a disc left in the
// printer (tray out, SYSERR_WAITING_FOR_PRINTER), with a line saying why;
// it reads the status no more often than every 500 ms.
TEST_F(WaitTest, AWaitThatNeverEndsEndsAfterAnHour) {
  struct Case {
    const char *what;
    bool powered;
    uint8_t state, tray;
    size_t tray_moves;  // written by the tray move, one per 2000 ms pass
  };
  const Case cases[] = {
      {"robot that never answers", false, 0, 0, 0},
      {"busy with the tray in", true, 'B', 'I', 0},
      {"idle with the tray in", true, 'I', 'I', 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    discrobot_sim_set_power(sim_, kRobot, c.powered ? 1 : 0);
    if (c.powered) Report(c.state, c.tray);
    discrobot_sim_clear_trace(sim_);
    TakeLog();
    const size_t jobs_before = Jobs(kRobot).size();
    const uint64_t start = time_.Elapsed();
    EXPECT_EQ(Robot_WaitForPrinting(kRobot), SYSERR_WAITING_FOR_PRINTER);
    const uint64_t took = time_.Elapsed() - start;
    EXPECT_GT(took, 3600000u);
    // One more poll, then the tray move's 30 s (and its failed queries' pauses).
    EXPECT_LE(took, 3600000u + 540u + 30000u + 16u * 40u);
    const uint32_t attempts = c.powered ? 1 : 3;  // a failed query tries three times
    EXPECT_LE(StatusRequests(), (3600000 / 500 + 2 + 15) * attempts);
    EXPECT_EQ(Jobs(kRobot).size() - jobs_before, c.tray_moves);
    const auto lines = TakeLog();
    EXPECT_THAT(lines, Contains("1|Robot_WaitForPrinting: Error Robot One has not finished printing "
                                "in 3600000 ms"));
    EXPECT_THAT(lines, Contains("2|Robot_WaitForPrinting() moving the printer tray out on a "
                                "SYSERR_WAITING_FOR_PRINTER"));
  }
}

TEST_F(WaitTest, UnknownRobotIsRefusedAtOnce) {
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_WaitForPrinting("Nobody"), RES_INVALID_ROBOT);
  EXPECT_EQ(Robot_WaitForPrinting(nullptr), RES_INVALID_ROBOT);
  // Unlike Robot_KillSystemError, which spends its bound on an unknown name, the wait looks the
  // robot up first and lets no time pass.
  EXPECT_EQ(time_.Elapsed(), start);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_WaitForPrinting(Nobody)",
                                     "1|Unable to get robot context for Nobody",
                                     "1|WaitForPrinting: Error unable to get robot context for Nobody",
                                     "3|Robot_WaitForPrinting((null))",
                                     "1|Unable to get robot context for (null)",
                                     "1|WaitForPrinting: Error unable to get robot context for (null)"));
}

}  // namespace
}  // namespace discrobot
