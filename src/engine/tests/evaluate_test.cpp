#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/evaluate.h"
#include "engine/precommand.h"
#include "engine/tests/stage_fixture.h"
#include "protocol/writer.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TrayCalls;

// A code and flags byte no evaluation stores, to show when none was stored.
constexpr uint32_t kUntouched = 99;
constexpr uint8_t kOldFlags = 0xEE;
constexpr int kNoCode = -1;

const std::string kKillLines[] = {"3|KillError()", "3|<-KillError() exiting"};

class EvaluateTest : public testing::StageTest {
 protected:
  struct Outcome {
    EvalResult result;
    uint32_t fPostProcess;
    uint8_t index;
  };

  Outcome Evaluate(const RoboStatus &status, uint8_t index = 5, const char *name = kRobot) {
    Outcome out{EvalResult::kRunning, 77, index};
    out.result = EvaluateJobStatus(name, status, &out.fPostProcess, &out.index);
    return out;
  }

  // An error stored earlier, so that a row that stores nothing shows.
  static void PresetError(uint32_t state = SYSSTATE_BUSY) {
    Edit([&](RobotContext &c) {
      c.dwSystemError = kUntouched;
      c.bLastErrorFlags = kOldFlags;
      c.dwSystemState = state;
    });
  }
};

// Every row of the error table for an idle robot with error flags: the
// code stored with its flags byte, the line, and the verdict.
TEST_F(EvaluateTest, IdleFlagsInAJobStoreTheCodeOfTheFirstMatchingRow) {
  struct Case {
    const char *what;
    uint8_t flags;
    uint8_t op;
    int code;  // kNoCode: nothing stored
    const char *line;
    bool extended = true;
    uint32_t app = 0;
    uint8_t cartridge = 1;
    uint8_t resets = 0;
  };
  const char *out = "ERROR: DISC OUT.";
  const char *dropped = "ERROR: DROPPED DISC.";
  const char *not_picked = "ERROR: NOT_PICKED";
  const char *empty = "WARNING: CARTRIDGE EMPTY";
  const char *arm = "ERROR: ARM MOVE/Multiple Disc ERROR";
  const std::vector<Case> cases = {
      {"input empty outside kiosk mode", 0x24, OP_MOVE_RIGHTBIN_TO_RECORDER, 3, out},
      {"empty bin wins over a drop", 0x2C, OP_MOVE_RIGHTBIN_TO_RECORDER, 3, out},
      {"dropped at recorder, left", 0x28, OP_MOVE_LEFTBIN_TO_RECORDER, 20, dropped},
      {"dropped at recorder, right", 0x28, OP_MOVE_RIGHTBIN_TO_RECORDER, 20, dropped},
      {"dropped at printer", 0x28, OP_MOVE_RIGHTBIN_TO_PRINTER, 33, dropped},
      {"dropped at printer from recorder", 0x28, OP_MOVE_RECORDER_TO_PRINTER, 33, dropped},
      {"dropped on the printer path, host 1000", 0x28, OP_MOVE_RIGHTBIN_TO_PRINTER, 46, dropped,
       true, 1000},
      {"dropped at printer from recorder, host 1000", 0x28, OP_MOVE_RECORDER_TO_PRINTER, 46,
       dropped, true, 1000},
      {"dropped at left bin from recorder", 0x28, OP_MOVE_RECORDER_TO_LEFTBIN, 29, dropped},
      {"dropped at left bin from printer", 0x28, OP_MOVE_PRINTER_TO_LEFTBIN, 29, dropped},
      {"dropped at reject from printer", 0x28, OP_MOVE_PRINTER_TO_REJECT, 34, dropped},
      {"dropped on the way to reject", 0x28, OP_MOVE_TO_REJECT, 34, dropped},
      {"dropped elsewhere", 0x28, OP_MOVE_TO_RIGHTBIN, 35, dropped},
      {"dropped elsewhere, host 1000", 0x28, OP_MOVE_TO_RIGHTBIN, kNoCode, dropped, true, 1000},
      {"not picked at printer to right", 0x04, OP_MOVE_PRINTER_TO_RIGHTBIN, 16, not_picked},
      {"not picked at printer to left", 0x20, OP_MOVE_PRINTER_TO_LEFTBIN, 16, not_picked},
      {"not picked at printer to reject", 0x04, OP_MOVE_PRINTER_TO_REJECT, 16, not_picked},
      {"not picked from a bin", 0x20, OP_MOVE_RIGHTBIN_TO_RECORDER, 8, not_picked},
      {"recorder pick with no retry left", 0x04, OP_MOVE_RECORDER_TO_PRINTER, 8, not_picked},
      {"empty QUICK_PICK on the first model", 0x04, OP_QUICK_PICK, 8, not_picked, false},
      {"cartridge code", 0x02, 0, 2, "ERROR: CARTRIDGE CODE"},
      {"cartridge code wins over empty", 0x12, 0, 2, "ERROR: CARTRIDGE CODE"},
      {"cartridge 1 empty (top bit ignored)", 0x10, 0, 5, empty, true, 0, 0x81},
      {"cartridge 2 empty", 0x10, 0, 6, empty, true, 0, 2},
      {"cartridge 3 empty", 0x10, 0, 7, empty, true, 0, 3},
      {"cartridge 4 is none", 0x10, 0, kNoCode, empty, true, 0, 0x84},
      {"empty wins over a stall", 0x18, 0, 5, empty},
      {"arm move, first model", 0x40, OP_MOVE_RIGHTBIN_TO_PRINTER, 9, arm, false},
      {"multi disc to printer", 0x40, OP_MOVE_RIGHTBIN_TO_PRINTER, 18, arm},
      {"multi disc recorder to printer", 0x40, OP_MOVE_RECORDER_TO_PRINTER, 18, arm},
      {"multi disc left to right", 0x40, OP_MOVE_LEFTBIN_TO_RIGHTBIN, 47, arm},
      {"multi disc right to left", 0x40, OP_MOVE_RIGHTBIN_TO_LEFTBIN, 48, arm},
      {"multi disc elsewhere", 0x40, OP_MOVE_LEFTBIN_TO_RECORDER, 19, arm},
      {"multi disc wins over tray", 0x41, 0, 19, arm},
      {"third stall", 0x08, 0, 4, "ERROR: LEX PRINTER COMMUNICATIONS_ERROR", true, 0, 1, 2},
      {"carrier", 0x80, 0, 10, "ERROR: CARRIER MOVEMENT"},
      {"tray", 0x01, 0, 1, "ERROR: TRAY MOVEMENT ERROR"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PresetError();
    Edit([&](RobotContext &ctx) {
      ctx.fExtendedModel = c.extended;
      ctx.bResetRetries = c.resets;
    });
    Robot_SetApplicationID(c.app);
    TakeLog();

    const Outcome got = Evaluate(Status('I', c.flags, c.op, c.cartridge));
    EXPECT_EQ(got.result, EvalResult::kError);
    EXPECT_EQ(got.fPostProcess, 1u);
    EXPECT_EQ(got.index, 5);
    const RobotContext after = Context();
    if (c.code == kNoCode) {
      EXPECT_EQ(after.dwSystemError, kUntouched);
      EXPECT_EQ(after.bLastErrorFlags, kOldFlags);
    } else {
      EXPECT_EQ(after.dwSystemError, static_cast<uint32_t>(c.code));
      EXPECT_EQ(after.bLastErrorFlags, c.flags);
    }
    EXPECT_EQ(after.dwSystemState, SYSSTATE_BUSY) << "the worker sets the error state";
    EXPECT_THAT(TakeLog(), ElementsAre(std::string("1|") + c.line));
  }
}

// The clearing step and the verdicts without error flags.
TEST_F(EvaluateTest, ClearsTheErrorUnlessTheCoverIsOpenOrFlagsAreSet) {
  struct Case {
    const char *what;
    char state;
    uint8_t flags;
    uint32_t state_before;
    EvalResult result;
    uint32_t state_after;
    uint32_t code_after;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"idle, error state", 'I', 0, SYSSTATE_ERROR, EvalResult::kFinished, SYSSTATE_BUSY, 0, {}},
      {"idle, busy state", 'I', 0, SYSSTATE_BUSY, EvalResult::kFinished, SYSSTATE_BUSY, 0, {}},
      {"idle, no job", 'I', 0, SYSSTATE_IDLE, EvalResult::kFinished, SYSSTATE_IDLE, 0, {}},
      {"busy, error state", 'B', 0, SYSSTATE_ERROR, EvalResult::kRunning, SYSSTATE_BUSY, 0, {}},
      {"busy with flags", 'B', 0x40, SYSSTATE_ERROR, EvalResult::kRunning, SYSSTATE_ERROR, kUntouched, {}},
      {"cover open", 'C', 0, SYSSTATE_ERROR, EvalResult::kError, SYSSTATE_ERROR, 15,
       {"1|PAUSED: COVER OPEN"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PresetError(c.state_before);
    Edit([](RobotContext &ctx) { ctx.bBusyCount = 4; });
    TakeLog();
    const Outcome got = Evaluate(Status(c.state, c.flags));
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.fPostProcess, 1u);
    const RobotContext after = Context();
    EXPECT_EQ(after.dwSystemState, c.state_after);
    EXPECT_EQ(after.dwSystemError, c.code_after);
    if (c.code_after != kUntouched) {
      EXPECT_EQ(after.bLastErrorFlags, c.flags);
    }
    // Only a busy report keeps the busy count.
    EXPECT_EQ(after.bBusyCount, c.state == 'B' ? 4 : 0);
    EXPECT_EQ(TakeLog(), c.log);
  }
}

// A lasting error is logged once; a change of the flags, also to 0 and
// back, logs it again. The cover line follows the stored code instead.
TEST_F(EvaluateTest, ErrorLinesAreWrittenOncePerChangeOfTheFlags) {
  struct Poll {
    char state;
    uint8_t flags;
    std::vector<std::string> log;
  };
  const std::string arm = "1|ERROR: ARM MOVE/Multiple Disc ERROR";
  const std::string cover = "1|PAUSED: COVER OPEN";
  std::vector<Poll> polls;
  polls.push_back({'I', 0x40, {arm}});
  for (int i = 0; i < 9; ++i) polls.push_back({'I', 0x40, {}});
  polls.push_back({'I', 0x41, {arm}});
  polls.push_back({'I', 0x41, {}});
  polls.push_back({'B', 0, {}});  // cleared: flags 0 stored
  polls.push_back({'I', 0x41, {arm}});
  polls.push_back({'C', 0x41, {cover}});
  polls.push_back({'C', 0x41, {}});
  polls.push_back({'C', 0, {}});  // still code 15
  polls.push_back({'I', 0x41, {arm}});
  polls.push_back({'C', 0x41, {cover}});
  for (size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    Evaluate(Status(polls[i].state, polls[i].flags));
    EXPECT_EQ(TakeLog(), polls[i].log);
  }
  EXPECT_EQ(Context().dwSystemError, SYSERR_COVER_OPEN);
}

// Kiosk mode with the input bin empty: the job switches bins once, steps
// back by dwPickBackup (its low byte, wrapping) and retries without the
// post-command stage; the second empty bin is an error.
TEST_F(EvaluateTest, KioskModeSwitchesToTheOtherBinOnce) {
  struct Case {
    const char *what;
    uint32_t bin;
    uint8_t index;
    uint32_t backup;
    uint32_t new_bin;
    uint8_t new_index;
    const char *line;
  };
  const std::vector<Case> cases = {
      {"right to left", LOC_RIGHT_BIN, 3, 1, LOC_LEFT_BIN, 2,
       "1|RIGHT INPUT EMPTY: In Kiosk Mode Going to the LEFT bin"},
      {"left to right, index wraps", LOC_LEFT_BIN, 0, 1, LOC_RIGHT_BIN, 255,
       "1|LEFT INPUT EMPTY: In Kiosk Mode Going to the RIGHT bin"},
      {"low byte of the backup", LOC_RIGHT_BIN, 4, 0x102, LOC_LEFT_BIN, 2,
       "1|RIGHT INPUT EMPTY: In Kiosk Mode Going to the LEFT bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PresetError();
    Edit([&](RobotContext &ctx) {
      ctx.fKioskMode = 1;
      ctx.fAutoInput = 1;
      ctx.dwEmptyBinCount = 0;
      ctx.fResetEmptyBinCount = 0;
      ctx.dwInputBin = c.bin;
      ctx.dwPickBackup = c.backup;
    });
    TakeLog();
    Outcome got = Evaluate(Status('I', 0x24, OP_MOVE_RIGHTBIN_TO_RECORDER), c.index);
    EXPECT_EQ(got.result, EvalResult::kFinished);
    EXPECT_EQ(got.fPostProcess, 0u);
    EXPECT_EQ(got.index, c.new_index);
    RobotContext after = Context();
    EXPECT_EQ(after.dwInputBin, c.new_bin);
    EXPECT_EQ(after.dwEmptyBinCount, 1);
    EXPECT_EQ(after.dwSystemError, kUntouched);
    EXPECT_EQ(after.bLastErrorFlags, kOldFlags);
    EXPECT_THAT(TakeLog(), ElementsAre(c.line, kKillLines[0], kKillLines[1]));

    // The other bin is empty too.
    got = Evaluate(Status('I', 0x24, OP_MOVE_LEFTBIN_TO_RECORDER), c.index);
    EXPECT_EQ(got.result, EvalResult::kError);
    EXPECT_EQ(got.fPostProcess, 1u);
    EXPECT_EQ(got.index, c.index);
    after = Context();
    EXPECT_EQ(after.dwInputBin, c.new_bin);
    EXPECT_EQ(after.dwSystemError, SYSERR_DISC_OUT);
    EXPECT_EQ(after.fResetEmptyBinCount, 1u);
    EXPECT_THAT(TakeLog(), ElementsAre("1|ERROR: DISC OUT."));
  }
}

TEST_F(EvaluateTest, NoBinSwitchWithoutKioskModeAndAutomaticInput) {
  struct Case {
    const char *what;
    uint32_t kiosk;
    uint32_t auto_input;
    uint32_t reset_flag_after;
  };
  const std::vector<Case> cases = {
      {"kiosk mode off", 0, 1, 0},
      {"frames, not pseudo-commands", 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Edit([&](RobotContext &ctx) {
      ctx.fKioskMode = c.kiosk;
      ctx.fAutoInput = c.auto_input;
    });
    const Outcome got = Evaluate(Status('I', 0x24));
    EXPECT_EQ(got.result, EvalResult::kError);
    const RobotContext after = Context();
    EXPECT_EQ(after.dwInputBin, LOC_RIGHT_BIN);
    EXPECT_EQ(after.dwSystemError, SYSERR_DISC_OUT);
    EXPECT_EQ(after.fResetEmptyBinCount, c.reset_flag_after);
  }
}

// A failed pick at the recorder is retried once on an extended robot:
// the error is cleared, the tray is closed and opened again 15 s later,
// and the same entry runs again without the post-command stage.
TEST_F(EvaluateTest, MispickAtTheRecorderIsRetriedOnce) {
  struct Case {
    const char *what;
    uint8_t op;
    uint8_t position;
    uint32_t extended;
    uint32_t first_pick;
    bool retry;
  };
  const std::vector<Case> cases = {
      {"recorder to printer", OP_MOVE_RECORDER_TO_PRINTER, LOC_NONE, 1, 1, true},
      {"recorder to right bin", OP_MOVE_RECORDER_TO_RIGHTBIN, LOC_NONE, 1, 1, true},
      {"recorder to left bin", OP_MOVE_RECORDER_TO_LEFTBIN, LOC_NONE, 1, 1, true},
      {"a pick with the arm at the recorder", OP_PICK_DROP_DISC, LOC_RECORDER, 1, 1, true},
      {"retry used up", OP_MOVE_RECORDER_TO_PRINTER, LOC_RECORDER, 1, 0, false},
      {"first model", OP_MOVE_RECORDER_TO_PRINTER, LOC_RECORDER, 0, 1, false},
      {"a pick elsewhere", OP_PICK_DROP_DISC, LOC_RIGHT_BIN, 1, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PresetError();
    Edit([&](RobotContext &ctx) {
      ctx.bCurrentPosition = c.position;
      ctx.fExtendedModel = c.extended;
      ctx.fFirstPickFromRec = c.first_pick;
    });
    TrayCalls::Get().Clear();
    TakeLog();
    const uint64_t start = Now();
    const Outcome got = Evaluate(Status('I', 0x04, c.op), 2);
    const RobotContext after = Context();
    const auto calls = TrayCalls::Get().Calls();
    if (c.retry) {
      EXPECT_EQ(got.result, EvalResult::kFinished);
      EXPECT_EQ(got.fPostProcess, 0u);
      EXPECT_EQ(got.index, 1);
      EXPECT_EQ(after.fFirstPickFromRec, 0u);
      EXPECT_EQ(after.dwSystemError, kUntouched);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].robot, kRobot);
      EXPECT_EQ(calls[0].fClose, 1u);
      EXPECT_EQ(calls[1].fClose, 0u);
      EXPECT_EQ(calls[1].tick - calls[0].tick, 15000u);
      EXPECT_EQ(Now() - start, 15200u) << "one pass of KillError, then the tray's 15 s";
      EXPECT_THAT(TakeLog(), ElementsAre("1|ERROR: NOT_PICKED", "1|Mispick from Recorder -> Retrying",
                                         kKillLines[0], kKillLines[1]));
    } else {
      EXPECT_EQ(got.result, EvalResult::kError);
      EXPECT_EQ(got.index, 2);
      EXPECT_EQ(after.dwSystemError, SYSERR_NOT_PICKED);
      EXPECT_THAT(calls, IsEmpty());
      EXPECT_EQ(Now(), start);
    }
  }
}

TEST_F(EvaluateTest, MispickRetryWaitsItsFifteenSecondsWithoutACallback) {
  Robot_SetOpenCloseFunction(nullptr);
  Edit([](RobotContext &ctx) { ctx.fFirstPickFromRec = 1; });
  const uint64_t start = Now();
  const Outcome got = Evaluate(Status('I', 0x04, OP_MOVE_RECORDER_TO_LEFTBIN), 1);
  EXPECT_EQ(got.result, EvalResult::kFinished);
  EXPECT_EQ(got.index, 0);
  EXPECT_EQ(Now() - start, 15200u);
}

void DISCROBOT_CALL RecordAndMoveTray(const char *robot, uint32_t a, uint32_t b, uint32_t fClose) {
  TrayCalls::Record(robot, a, b, fClose);
  discrobot_sim_open_close_callback(robot, a, b, fClose);
}

// The same retry against the simulated robot: its pick at the recorder
// really fails, the retry really clears the error and works the tray, and
// the command sent again takes the disc to the printer.
TEST_F(EvaluateTest, MispickRetryOnTheRobotClearsTheErrorAndTheSecondPickWorks) {
  Robot_SetOpenCloseFunction(&RecordAndMoveTray);
  uint32_t moved = 0;
  discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_RECORDER,
                              1, &moved);
  ASSERT_EQ(moved, 1u);
  discrobot_sim_open_close_callback(kRobot, 0, 0, 0);
  discrobot_sim_fault miss = testing::SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0, 1);
  miss.command = OP_MOVE_RECORDER_TO_PRINTER;
  AddFault(kRobot, miss);
  Edit([](RobotContext &ctx) { ctx.fFirstPickFromRec = 1; });

  RoboStatus status{};
  PortWrite(kRobot, MOVE_RECORDER_TO_PRINTER.data(), 8, 1);
  time_.Sleep(10000);
  ASSERT_TRUE(QueryRobotStatus(kRobot, &status, 0));
  ASSERT_EQ(status.ErrorFlags(), 0x04);
  const Outcome got = Evaluate(status, 1);
  EXPECT_EQ(got.result, EvalResult::kFinished);
  EXPECT_EQ(got.index, 0);
  EXPECT_EQ(State(kRobot).error_flags, 0) << "KillError cleared the robot's error";
  EXPECT_EQ(TrayCalls::Get().Flags(), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(Jobs(kRobot).back(), Bytes(CLEAR_ERROR));

  // The worker runs the same entry again, through the pre-command stage.
  uint8_t entry[8];
  CopyFrame(entry, MOVE_RECORDER_TO_PRINTER.data());
  ASSERT_TRUE(PreCommandProcess(kRobot, entry));
  PortWrite(kRobot, entry, 8, 1);
  time_.Sleep(15000);
  ASSERT_TRUE(QueryRobotStatus(kRobot, &status, 0));
  EXPECT_EQ(status.ErrorFlags(), 0);
  EXPECT_EQ(Evaluate(status, 1).result, EvalResult::kFinished);
  uint32_t in_printer = 0;
  discrobot_sim_discs_at(sim_, kRobot, DISCROBOT_SIM_LOC_PRINTER, nullptr, 0, &in_printer);
  EXPECT_EQ(in_printer, 1u);
  EXPECT_EQ(discrobot_sim_check_discs(sim_, kRobot), DISCROBOT_SIM_OK);
}

// Carriage stalls: two resets of the robotics, each followed by 1000 ms,
// and the third stall is an error.
TEST_F(EvaluateTest, CarriageStallResetsTheRoboticsTwiceThenFails) {
  PresetError();
  for (int stall = 1; stall <= 3; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    const uint64_t start = Now();
    const Outcome got = Evaluate(Status('I', 0x08, OP_MOVE_RIGHTBIN_TO_PRINTER));
    const RobotContext after = Context();
    if (stall < 3) {
      EXPECT_EQ(got.result, EvalResult::kRunning);
      EXPECT_EQ(after.bResetRetries, stall);
      EXPECT_EQ(after.dwSystemError, kUntouched);
      EXPECT_EQ(Now() - start, 1000u);
      EXPECT_THAT(TakeLog(), ElementsAre("1|ICE - Most likely carriage stall. Reset to retry.",
                                         "3|RESET Robotics..", "3|PortWrite:  UNKNOWN (5)"));
    } else {
      EXPECT_EQ(got.result, EvalResult::kError);
      EXPECT_EQ(after.bResetRetries, 2);
      EXPECT_EQ(after.dwSystemError, SYSERR_PRINTER_COMMUNICATION);
      EXPECT_EQ(Now(), start);
      EXPECT_THAT(TakeLog(), ElementsAre("1|ERROR: LEX PRINTER COMMUNICATIONS_ERROR"));
    }
  }
  EXPECT_THAT(Jobs(kRobot), ElementsAre(Bytes(RESET_ROBOTICS), Bytes(RESET_ROBOTICS)));
}

// After both bins ran empty in kiosk mode, three busy reports in a row
// (the operator refilled a bin and the robot works again) forget it.
TEST_F(EvaluateTest, ThreeBusyReportsInARowForgetTheEmptyBins) {
  Edit([](RobotContext &ctx) {
    ctx.dwEmptyBinCount = 1;
    ctx.fResetEmptyBinCount = 1;
  });
  struct Poll {
    char state;
    uint8_t busy;
    int32_t empty_count;
    uint32_t reset_flag;
  };
  const std::vector<Poll> polls = {
      {'B', 1, 1, 1}, {'B', 2, 1, 1}, {'I', 0, 1, 1},  // an idle report restarts the count
      {'B', 1, 1, 1}, {'B', 2, 1, 1}, {'B', 3, 0, 0},
      {'B', 3, 0, 0},  // no longer counted
  };
  for (size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    Evaluate(Status(polls[i].state, 0));
    const RobotContext after = Context();
    EXPECT_EQ(after.bBusyCount, polls[i].busy);
    EXPECT_EQ(after.dwEmptyBinCount, polls[i].empty_count);
    EXPECT_EQ(after.fResetEmptyBinCount, polls[i].reset_flag);
    if (i == 5) {
      EXPECT_THAT(TakeLog(), ElementsAre("3|Unit Busy: Resetting Empty Bin count"));
    } else {
      EXPECT_THAT(TakeLog(), IsEmpty());
    }
  }
}

// An empty QUICK_PICK on an extended robot is a finding for the
// post-command stage: finished, nothing stored, nothing logged, and the
// busy count is left alone.
TEST_F(EvaluateTest, EmptyQuickPickIsAFindingNotAnError) {
  PresetError();
  Edit([](RobotContext &ctx) {
    ctx.bBusyCount = 2;
    ctx.bLastCommandSent = OP_QUICK_PICK;
  });
  const Outcome got = Evaluate(Status('I', 0x04, OP_QUICK_PICK));
  EXPECT_EQ(got.result, EvalResult::kFinished);
  EXPECT_EQ(got.fPostProcess, 1u);
  const RobotContext after = Context();
  EXPECT_EQ(after.dwSystemError, kUntouched);
  EXPECT_EQ(after.bBusyCount, 2);
  EXPECT_THAT(TakeLog(), IsEmpty());
}

// The robot's last command decides, not the one the library sent last: a
// QUICK_PICK finding counts as finished whatever was sent since (the
// post-command stage then finds the mismatch and sends that command again).
// With 0x20 as well the flags rank as an empty bin; the first model cannot
// tell a finding from a failed pick.
TEST_F(EvaluateTest, AQuickPickFindingFinishesWhateverWasSent) {
  struct Case {
    const char *what;
    uint8_t sent;
    uint8_t flags;
    uint32_t extended;
    EvalResult result;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"after the quick pick", OP_QUICK_PICK, 0x04, 1, EvalResult::kFinished, kUntouched},
      {"after another command", OP_MOVE_RIGHTBIN_TO_RECORDER, 0x04, 1, EvalResult::kFinished, kUntouched},
      {"with a tray error too", OP_QUICK_PICK, 0x05, 1, EvalResult::kFinished, kUntouched},
      {"an empty bin", OP_QUICK_PICK, 0x24, 1, EvalResult::kError, SYSERR_DISC_OUT},
      {"nothing under the arm alone", OP_QUICK_PICK, 0x20, 1, EvalResult::kError, SYSERR_NOT_PICKED},
      {"on the first model", OP_QUICK_PICK, 0x04, 0, EvalResult::kError, SYSERR_NOT_PICKED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PresetError();
    Edit([&](RobotContext &ctx) {
      ctx.bLastCommandSent = c.sent;
      ctx.fExtendedModel = c.extended;
    });
    const Outcome got = Evaluate(Status('I', c.flags, OP_QUICK_PICK));
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(Context().dwSystemError, c.code);
  }
}

// Host 1000: a disc dropped on its way to the recorder came from the
// printer when the entry two places back moved the arm to the printer.
TEST_F(EvaluateTest, HostThousandLooksTwoEntriesBackForTheDropCode) {
  struct Case {
    const char *what;
    std::vector<CommandFrame> queue;
    uint8_t index;
    int code;
  };
  const std::vector<Case> cases = {
      {"from the printer", {MOVE_TO_PRINTER, PICK_DROP_DISC, MOVE_TO_RECORDER}, 2, 46},
      {"too early in the job", {MOVE_TO_PRINTER, MOVE_TO_RECORDER}, 1, kNoCode},
      {"from a bin", {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_RECORDER}, 2, kNoCode},
  };
  Robot_SetApplicationID(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Queue(c.queue);
    PresetError();
    const Outcome got = Evaluate(Status('I', 0x28, OP_MOVE_TO_RECORDER), c.index);
    EXPECT_EQ(got.result, EvalResult::kError);
    EXPECT_EQ(Context().dwSystemError,
              c.code == kNoCode ? kUntouched : static_cast<uint32_t>(c.code));
  }
}

// A robot that is not in the registry: the evaluation ends at once with
// an error, after trying to store SYSERR_NO_CONTEXT.
TEST_F(EvaluateTest, UnknownRobotEndsTheEvaluationWithAnError) {
  PresetError();
  TakeLog();
  const Outcome got = Evaluate(Status('I', 0x24), 3, "Robot Two");
  EXPECT_EQ(got.result, EvalResult::kError);
  EXPECT_EQ(got.fPostProcess, 1u);
  EXPECT_EQ(got.index, 3);
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for Robot Two",
                                     "1|Unable to get robot context for Robot Two",
                                     "1|SetSystemError: Error unable to get robot context for Robot Two"));
  EXPECT_EQ(Context().dwSystemError, kUntouched);
}

}  // namespace
}  // namespace discrobot
