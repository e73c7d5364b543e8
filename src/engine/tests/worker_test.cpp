#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/state.h"
#include "engine/worker.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"
#include "testing/engine_fixture.h"

namespace discrobot {
namespace {

using testing::SimFault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// One robot with discs in both bins; jobs queued by hand and started with
// the worker's own entry points.
class WorkerTest : public testing::EngineTest {
 protected:
  static constexpr const char *kRobot = "Robot One";

  void SetUp() override {
    EngineTest::SetUp();
    AddDiscoveredRobot(kRobot, DISCROBOT_SIM_MODEL_QUILLON_PRO,
                       [](discrobot_sim_robot_config &c) { c.left_discs = 5; });
  }

  void Queue(std::initializer_list<CommandFrame> frames) {
    for (const CommandFrame &frame : frames) ASSERT_TRUE(QueueCmd(kRobot, frame.data(), 0));
  }

  // Starts the worker without the starter's pause; the time it started.
  uint64_t Launch() {
    const uint64_t start = time_.Elapsed();
    EXPECT_TRUE(LaunchSendingQueue(kRobot));
    return start;
  }

  // A fresh robot of its own with a one-command job started; the time the
  // job started (100 ms ago).
  uint64_t StartOneMoveOnNewRobot(const char *name) {
    AddDiscoveredRobot(name);
    EXPECT_TRUE(QueueCmd(name, MOVE_RIGHTBIN_TO_LEFTBIN.data(), 0));
    const uint64_t t = time_.Elapsed();
    EXPECT_TRUE(LaunchSendingQueue(name));
    time_.Sleep(100);
    return t;
  }

  // The virtual times of the status reads from now on.
  void RecordStatusReads() {
    RewriteReplies([this](const char *, uint8_t *, uint32_t) {
      std::lock_guard hold(reads_mutex_);
      reads_.insert(time_.Elapsed());
    });
  }
  std::vector<uint64_t> StatusReadTimes() {
    std::lock_guard hold(reads_mutex_);
    return {reads_.begin(), reads_.end()};
  }

  std::mutex reads_mutex_;
  std::set<uint64_t> reads_;
};

TEST_F(WorkerTest, AnEmptyQueueEndsAtOnceWithNothingWritten) {
  EXPECT_TRUE(StartSendingQueue(kRobot));
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre());
  EXPECT_THAT(TakeLog(), ElementsAre("3|Sending Queue for robot Robot One",
                                     "3|SendingQueue: Robot One no more commands remaining.",
                                     "3|SendingQueue: Robot One Thread complete resetting robot queue",
                                     "3|SendingQueue: Robot One Setting system state to idle"));
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwQueueCount, 0);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(c.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(c.fJobRunning, 0u);
  EXPECT_EQ(core::RunningWorkers(), 0);
}

TEST_F(WorkerTest, StarterMarksTheRobotBusyAndPausesTwoSeconds) {
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  const uint64_t start = time_.Elapsed();
  EXPECT_TRUE(StartSendingQueue(kRobot));
  EXPECT_EQ(time_.Elapsed() - start, 2000u);
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_BUSY);
  EXPECT_EQ(c.fJobRunning, 1u);
  EXPECT_EQ(core::RunningWorkers(), 1);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(core::RunningWorkers(), 0);
  EXPECT_EQ(Context(kRobot).fJobRunning, 0u);
}

// Each command: written, then its first status read 2000 ms later and one
// every 500 ms until the robot reports it done; the next command follows at
// once. The robot needs 4700 ms for the first move and 3200 ms for the
// second (the arm is then at the left bin already).
// The simulated move between the bins takes 4700 ms, so the second command
// goes out at the poll 5000 ms after the first write.
TEST_F(WorkerTest, WritesAndPollsFollowTheVirtualClockForMovesOf4700Ms) {
  RecordStatusReads();
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN, MOVE_LEFTBIN_TO_RIGHTBIN});
  const uint64_t t = Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));

  EXPECT_THAT(CommandTimes(kRobot), ElementsAre(t, t + 5000));
  std::vector<uint64_t> expected = {t};
  for (uint64_t at = t + 2000; at <= t + 5000; at += 500) expected.push_back(at);
  for (uint64_t at = t + 7000; at <= t + 8500; at += 500) expected.push_back(at);
  EXPECT_EQ(StatusReadTimes(), expected);
  EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE);
}

// SYSSTATE_BUSY is written again on every fourth running verdict in a row;
// a host that set the state meanwhile sees it come back then, not before.
TEST_F(WorkerTest, BusyStateIsRefreshedOnEveryFourthBusyPoll) {
  const uint64_t t = time_.Elapsed();
  // Ten polls see the robot busy (from 2000 ms to 6500 ms after the write).
  RewriteReplies([&](const char *, uint8_t *reply, uint32_t size) {
    if (size == 90 && time_.Elapsed() < t + 7000) {
      reply[70] = 'B';
      testing::ReplyRewriter::FixChecksum(reply);
    }
  });
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  Launch();
  struct Check {
    uint64_t at;
    uint32_t expected_state;
  };
  // Set to idle by "the host" 50 ms before each check window opens.
  for (const Check &check : {Check{3450, SYSSTATE_IDLE}, Check{3550, SYSSTATE_BUSY},
                             Check{5450, SYSSTATE_IDLE}, Check{5550, SYSSTATE_BUSY}}) {
    if (check.expected_state == SYSSTATE_IDLE) {
      time_.Sleep(static_cast<uint32_t>(t + 2050 + (check.at - 3450) - time_.Elapsed()));
      SetSystemState(kRobot, SYSSTATE_IDLE);
    }
    time_.Sleep(static_cast<uint32_t>(t + check.at - time_.Elapsed()));
    EXPECT_EQ(Context(kRobot).dwSystemState, check.expected_state) << "at +" << check.at;
  }
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(testing::CountOf(TakeLog(), "4|SendingQueue: Robot One is BUSY."), 2);
}

// A robot error holds the job in its poll loop, in SYSSTATE_ERROR on every
// poll, until the host clears it; the command then counts as finished, and
// since the robot's last command is now the clear, it is sent again.
TEST_F(WorkerTest, AnErrorHoldsTheJobUntilTheHostClearsIt) {
  discrobot_sim_fault f = SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0x04, 1);
  AddFault(kRobot, f);
  const uint32_t disc = DiscsAt(kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN).back();
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  const uint64_t t = Launch();

  time_.Sleep(static_cast<uint32_t>(t + 10'100 - time_.Elapsed()));
  RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(c.dwSystemError, SYSERR_NOT_PICKED);
  EXPECT_EQ(c.fJobRunning, 1u);
  // Every poll from the failed pick on says so: when the pick fails is the
  // robot's business, so only the bounds are fixed (the first poll at
  // 2000 ms, the last before 10,100 ms).
  const int error_polls =
      testing::CountOf(TakeLog(), "4|SendingQueue: Robot One is idle and in an error condition.");
  EXPECT_GE(error_polls, 2);
  EXPECT_LE(error_polls, 17);

  KillError(kRobot);  // what the host's Robot_KillSystemError does
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Timeline(kRobot),
              ElementsAre("MOVE_RIGHTBIN_TO_LEFTBIN", "UNKNOWN (9)", "MOVE_RIGHTBIN_TO_LEFTBIN"));
  EXPECT_EQ(DiscLocation(kRobot, disc), static_cast<uint32_t>(DISCROBOT_SIM_LOC_LEFT_BIN));
  c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(c.dwSystemError, SYSERR_NONE);
  ExpectDiscsConserved(kRobot);
}

// Cancel and kill, at each point of a job where the worker looks for them.
TEST_F(WorkerTest, CancelAndKillAtEachPointOfAJob) {
  enum Signal { kCancel, kKill };
  enum Point {
    kAfterWrite,     // during the 2000 ms after a write
    kWhilePolling,   // while the command runs
    kInError,        // while the robot reports an error
    kBetweenCommands,  // between two commands (from the post-command callback)
    kBetweenWrites,  // while a failed write waits to be written again
  };
  struct Case {
    const char *what;
    Point point;
    Signal signal;
    std::vector<std::string> commands;  // what the robot received
    const char *exit_line;
    uint32_t state;         // the robot's state after the job ended
    int32_t queue_count;
  };
  const std::string kKillInPoll = "3|SendingQueue: Thread ended from killthreadevent in error loop";
  const std::string kKillAtTop = "3|SendingQueue: Thread ended from killthreadevent";
  const std::string kCancelled = "3|SendingQueue: Queue ending from CancelCmd Event";
  const std::vector<Case> cases = {
      {"cancel after a write", kAfterWrite, kCancel, {"MOVE_RIGHTBIN_TO_RECORDER"}, kCancelled.c_str(), SYSSTATE_IDLE, 0},
      {"kill after a write", kAfterWrite, kKill, {"MOVE_RIGHTBIN_TO_RECORDER"}, kKillInPoll.c_str(), SYSSTATE_BUSY, 2},
      {"cancel while polling", kWhilePolling, kCancel, {"MOVE_RIGHTBIN_TO_RECORDER"}, kCancelled.c_str(), SYSSTATE_IDLE, 0},
      {"kill while polling", kWhilePolling, kKill, {"MOVE_RIGHTBIN_TO_RECORDER"}, kKillInPoll.c_str(), SYSSTATE_BUSY, 2},
      {"cancel in an error", kInError, kCancel, {"MOVE_RIGHTBIN_TO_RECORDER"}, kCancelled.c_str(), SYSSTATE_IDLE, 0},
      {"kill in an error", kInError, kKill, {"MOVE_RIGHTBIN_TO_RECORDER"}, kKillInPoll.c_str(), SYSSTATE_ERROR, 2},
      // A cancel is looked for in the poll loop only: the next command goes
      // out first. A kill ends the job before it.
      {"cancel between commands", kBetweenCommands, kCancel,
       {"MOVE_RIGHTBIN_TO_RECORDER", "MOVE_RECORDER_TO_LEFTBIN"}, kCancelled.c_str(), SYSSTATE_IDLE, 0},
      {"kill between commands", kBetweenCommands, kKill, {"MOVE_RIGHTBIN_TO_RECORDER"}, kKillAtTop.c_str(), SYSSTATE_BUSY, 2},
      {"cancel between writes", kBetweenWrites, kCancel, {}, kCancelled.c_str(), SYSSTATE_IDLE, 0},
      {"kill between writes", kBetweenWrites, kKill, {}, kKillAtTop.c_str(), SYSSTATE_BUSY, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh robot for each case.
    const std::string robot = std::string("Robot ") + c.what;
    AddDiscoveredRobot(robot.c_str());
    const char *name = robot.c_str();
    if (c.point == kInError) {
      AddFault(name, SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0x04, 1));
    }
    if (c.point == kBetweenWrites) {
      // Every WritePrinter of one write's six attempts fails, twice each.
      AddFault(name, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31, 12));
    }
    auto signal = [&c, this, name] {
      if (c.signal == kKill) {
        core::KillThreadEvent().Set();
      } else {
        SignalCancel(name);
      }
    };
    if (c.point == kBetweenCommands) {
      // The close after the disc went into the recorder: the first command
      // is done, the second not yet looked at.
      OnTrayCall([&, name](const testing::TrayCall &call, int) {
        if (call.robot == name && call.close_flag == 1) signal();
      });
    }
    ASSERT_TRUE(QueueCmd(name, MOVE_RIGHTBIN_TO_RECORDER.data(), 0));
    ASSERT_TRUE(QueueCmd(name, MOVE_RECORDER_TO_LEFTBIN.data(), 0));
    const uint64_t t = time_.Elapsed();
    ASSERT_TRUE(LaunchSendingQueue(name));
    const uint64_t signal_at = c.point == kAfterWrite     ? 1000
                               : c.point == kWhilePolling ? 2600
                               : c.point == kInError      ? 5100
                               : c.point == kBetweenWrites ? 1500
                                                           : 0;
    if (signal_at != 0) {
      time_.Sleep(static_cast<uint32_t>(t + signal_at - time_.Elapsed()));
      if (c.point == kInError) {
        ASSERT_EQ(Context(name).dwSystemState, SYSSTATE_ERROR);
      }
      signal();
    }
    ASSERT_TRUE(WaitForJobEnd(name));
    OnTrayCall(nullptr);
    std::vector<std::string> received;
    for (int op : Commands(name)) received.emplace_back(CommandNameOf(static_cast<uint32_t>(op)).data());
    EXPECT_EQ(received, c.commands);
    EXPECT_THAT(TakeLog(), Contains(c.exit_line));
    const RobotContext after = Context(name);
    EXPECT_EQ(after.dwSystemState, c.state);
    EXPECT_EQ(after.dwQueueCount, c.queue_count);
    EXPECT_EQ(after.fJobRunning, 0u);
    EXPECT_FALSE(after.hCancelCmdEvent->IsSet());
    EXPECT_FALSE(core::KillThreadEvent().IsSet());
    EXPECT_EQ(core::RunningWorkers(), 0);
    // A cancel or kill never undoes what the robot was told: the command
    // already sent finishes on the robot.
    SleepUntil([&] { return State(name).busy == 0; });
    ExpectDiscsConserved(name);
    discrobot_sim_remove_queue(sim_, name);
  }
}

// A robot whose status cannot be read after a command was written: after
// 60,000 ms of silence the host sees SYSSTATE_ERROR with SYSERR_STATUS_LOST
// (once the line), not a busy robot for ever. The job keeps polling: it
// goes on as after any other error once the robot answers, and a cancel or
// a kill still ends it at the next poll.
TEST_F(WorkerTest, ARobotThatStopsAnsweringIsReportedLostAndWaitedFor) {
  enum Then { kAnswers, kCancel, kKill };
  struct Case {
    const char *what;
    Then then;
    uint32_t state;  // after the job ended
    uint32_t error;
    const char *exit_line;
  };
  const std::vector<Case> cases = {
      {"the robot answers again", kAnswers, SYSSTATE_IDLE, SYSERR_NONE,
       "3|SendingQueue: Robot the robot answers again no more commands remaining."},
      {"cancelled", kCancel, SYSSTATE_IDLE, SYSERR_NONE, "3|SendingQueue: Queue ending from CancelCmd Event"},
      {"killed", kKill, SYSSTATE_ERROR, SYSERR_STATUS_LOST,
       "3|SendingQueue: Thread ended from killthreadevent in error loop"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string robot = std::string("Robot ") + c.what;
    const char *name = robot.c_str();
    const uint64_t t = StartOneMoveOnNewRobot(name);
    // Every status read fails from now on.
    AddFault(name, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 31, 0));
    TakeLog();
    // The silence is timed from the first read, 2000 ms after the write.
    time_.Sleep(static_cast<uint32_t>(t + 2000 + 59000 - time_.Elapsed()));
    EXPECT_EQ(Context(name).dwSystemState, SYSSTATE_BUSY);
    EXPECT_EQ(Context(name).dwSystemError, SYSERR_NONE);
    time_.Sleep(static_cast<uint32_t>(t + 2000 + 61000 - time_.Elapsed()));
    EXPECT_EQ(Context(name).dwSystemState, SYSSTATE_ERROR);
    EXPECT_EQ(Context(name).dwSystemError, SYSERR_STATUS_LOST);
    EXPECT_EQ(Context(name).fJobRunning, 1u);
    time_.Sleep(30000);
    const std::string lost = "1|SendingQueue: Error no status from " + robot +
                             " for 60000 ms; the job waits for the robot";
    EXPECT_EQ(testing::CountOf(TakeLog(), lost), 1);
    EXPECT_EQ(Context(name).dwSystemError, SYSERR_STATUS_LOST);

    if (c.then == kAnswers) discrobot_sim_clear_faults(sim_);
    if (c.then == kCancel) SignalCancel(name);
    if (c.then == kKill) core::KillThreadEvent().Set();
    const uint64_t signalled = time_.Elapsed();
    ASSERT_TRUE(WaitForJobEnd(name));
    if (c.then != kAnswers) {
      EXPECT_LE(time_.Elapsed() - signalled, 600u) << "at the next poll";
    }
    EXPECT_THAT(TakeLog(), Contains(c.exit_line));
    const RobotContext after = Context(name);
    EXPECT_EQ(after.dwSystemState, c.state);
    EXPECT_EQ(after.dwSystemError, c.error);
    EXPECT_EQ(core::RunningWorkers(), 0);
    discrobot_sim_clear_faults(sim_);
    SleepUntil([&] { return State(name).busy == 0; });
    ExpectDiscsConserved(name);
    discrobot_sim_remove_queue(sim_, name);
  }
}

// Only an exchange in which no reply came counts towards the 60 s after
// which a robot is reported lost. A reply of any size is an answer: one byte
// (the printer prints), another size or a spoilt record. Each reply kind
// holds for 61 s of the command's run; then the robot answers as usual and
// the job ends.
TEST_F(WorkerTest, OnlyAnExchangeWithNoReplyCountsAsSilence) {
  struct Case {
    const char *what;
    discrobot_sim_fault fault;
    bool lost;  // reported SYSERR_STATUS_LOST within the 61 s
  };
  const Case cases[] = {
      {"printer not opened", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5), true},
      {"request not written", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_SET_PRINTER_DATA, 31), true},
      {"value not read", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 31), true},
      {"one byte", SimFault(DISCROBOT_SIM_FAULT_ONE_BYTE), false},
      {"sixty bytes", SimFault(DISCROBOT_SIM_FAULT_REPLY_SIZE, 0, 60), false},
      {"bad checksum", SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM), false},
      {"bad state letter", SimFault(DISCROBOT_SIM_FAULT_BAD_STATE), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string robot = std::string("Robot ") + c.what;
    const char *name = robot.c_str();
    const uint64_t t = StartOneMoveOnNewRobot(name);
    AddFault(name, c.fault);
    time_.Sleep(static_cast<uint32_t>(t + 2000 + 61000 - time_.Elapsed()));
    const RobotContext during = Context(name);
    EXPECT_EQ(during.dwSystemState, c.lost ? SYSSTATE_ERROR : SYSSTATE_BUSY);
    EXPECT_EQ(during.dwSystemError, c.lost ? SYSERR_STATUS_LOST : SYSERR_NONE);
    EXPECT_EQ(testing::CountOf(TakeLog(), "1|SendingQueue: Error no status from " + robot +
                                              " for 60000 ms; the job waits for the robot"),
              c.lost ? 1 : 0);

    discrobot_sim_clear_faults(sim_);
    ASSERT_TRUE(WaitForJobEnd(name));
    EXPECT_EQ(Context(name).dwSystemState, SYSSTATE_IDLE);
    EXPECT_EQ(Context(name).dwSystemError, SYSERR_NONE);
    ExpectDiscsConserved(name);
    discrobot_sim_remove_queue(sim_, name);
  }
}

// A failed write is written again after 2000 ms; the command then goes out
// and the job ends as usual.
TEST_F(WorkerTest, AFailedWriteIsWrittenAgain) {
  // Each of the first write's six attempts fails both of its WritePrinter calls.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31, 12));
  const uint32_t disc = DiscsAt(kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN).back();
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  const uint64_t t = Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  // Six attempts take 500 ms of pauses, then the 2000 ms before the next write.
  EXPECT_THAT(CommandTimes(kRobot), ElementsAre(t + 2500));
  EXPECT_EQ(DiscLocation(kRobot, disc), static_cast<uint32_t>(DISCROBOT_SIM_LOC_LEFT_BIN));
  const auto log = TakeLog();
  EXPECT_EQ(testing::CountOf(log, "1|SendingQueue: Error Robot One command MOVE_RIGHTBIN_TO_LEFTBIN was not "
                       "written; writing it again"),
            1);
  EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context(kRobot).dwSystemError, SYSERR_NONE);
}

// The write of the second of two equal commands fails: the robot's last
// command still equals the one recorded as sent, so only writing it again
// gets the second disc moved.
TEST_F(WorkerTest, AFailedWriteIsNeverCountedAsDone) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31, 12, 1));
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN, MOVE_RIGHTBIN_TO_LEFTBIN});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_RIGHTBIN_TO_LEFTBIN, OP_MOVE_RIGHTBIN_TO_LEFTBIN));
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), 7u);
  ExpectDiscsConserved(kRobot);
}

// A command that cannot be written at all ends the job in an error the host
// sees: SYSSTATE_ERROR with SYSERR_COMMAND_NOT_SENT, the queue emptied.
TEST_F(WorkerTest, ACommandThatCannotBeWrittenEndsTheJobInError) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31));
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN, MOVE_LEFTBIN_TO_RIGHTBIN});
  const uint64_t t = Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  // Three writes of six attempts each, 2000 ms apart.
  EXPECT_GE(time_.Elapsed() - t, 3 * 500u + 2 * 2000u);
  EXPECT_LE(time_.Elapsed() - t, 3 * 500u + 2 * 2000u + 10u);
  EXPECT_THAT(Commands(kRobot), ElementsAre());
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(c.dwSystemError, SYSERR_COMMAND_NOT_SENT);
  EXPECT_EQ(c.dwQueueCount, 0);
  EXPECT_EQ(c.fJobRunning, 0u);
  EXPECT_FALSE(c.hCancelCmdEvent->IsSet());
  EXPECT_EQ(core::RunningWorkers(), 0);
  const auto log = TakeLog();
  EXPECT_EQ(testing::CountOf(log, "1|SendingQueue: Error Robot One command MOVE_RIGHTBIN_TO_LEFTBIN was not "
                       "written; writing it again"),
            2);
  EXPECT_THAT(log, Contains("1|SendingQueue: Error Robot One command MOVE_RIGHTBIN_TO_LEFTBIN could "
                            "not be written; ending the job"));
  EXPECT_THAT(log, Not(Contains("3|SendingQueue: Robot One Setting system state to idle")));
  ExpectDiscsConserved(kRobot);
}

// A robot that never reports the command it was sent as its last one gets
// it again, a bounded number of times, and then the job ends in an error
// the host sees instead of sending it on without end.
TEST_F(WorkerTest, ACommandTheRobotNeverTakesEndsTheJobInError) {
  RewriteReplies([](const char *, uint8_t *reply, uint32_t size) {
    if (size != kStatusSize) return;
    reply[68] = OP_MOVE_TO_REJECT;
    testing::ReplyRewriter::FixChecksum(reply);
  });
  Queue({MOVE_TO_RIGHTBIN, MOVE_TO_RECORDER});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(Commands(kRobot), std::vector<int>(9, OP_MOVE_TO_RIGHTBIN));
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(c.dwSystemError, SYSERR_COMMAND_NOT_TAKEN);
  EXPECT_EQ(c.dwQueueCount, 0);
  EXPECT_EQ(core::RunningWorkers(), 0);
  EXPECT_THAT(TakeLog(), Contains("1|SendingQueue: Error Robot One did not take command MOVE_TO_RIGHTBIN in 9 "
                                  "sendings; ending the job"));
}

// What a printer-reset recovery of an earlier job left behind does not
// decide this job: a disc found in the recorder goes to the reject, not
// back into the input bin to be loaded again.
TEST_F(WorkerTest, AnEarlierResetRecoveryDoesNotSendAFinishedDiscBackToTheInput) {
  ASSERT_EQ(discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN,
                                        DISCROBOT_SIM_LOC_RECORDER, 1, nullptr),
            DISCROBOT_SIM_OK);
  const uint32_t finished = DiscsAt(kRobot, DISCROBOT_SIM_LOC_RECORDER).front();
  ASSERT_TRUE(SetRecoverFromReset(kRobot, 1));
  Queue({MOVE_TO_RECORDER, QUICK_PICK, MOVE_RIGHTBIN_TO_RECORDER});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(DiscLocation(kRobot, finished), DISCROBOT_SIM_LOC_REJECT);
  EXPECT_THAT(TakeLog(), Contains("1|Disc left in Recorder. Rejecting it now."));
  EXPECT_EQ(Context(kRobot).dwSystemError, SYSERR_NONE);
  ExpectDiscsConserved(kRobot);
}

// The places of the last move between two places belong to the job that
// made it. A later job whose pick in place is lost in a printer reset sends
// it again rather than look where that earlier move went: looking in the
// printer (and finding its disc where it belongs) would skip the lost pick,
// and the job's drop at the reject would then pick a disc out of the reject
// and report success with it in the arm.
TEST_F(WorkerTest, AnEarlierJobsMoveSaysNothingAfterAPrinterReset) {
  Queue({MOVE_LEFTBIN_TO_PRINTER});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  ASSERT_EQ(discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN,
                                        DISCROBOT_SIM_LOC_REJECT, 1, nullptr),
            DISCROBOT_SIM_OK);
  const uint32_t rejected = DiscsAt(kRobot, DISCROBOT_SIM_LOC_REJECT).front();
  // An unload of an empty recorder, its pick lost in a printer reset.
  discrobot_sim_fault reset = SimFault(DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, 0, 1);
  reset.command = OP_PICK_DROP_DISC;
  AddFault(kRobot, reset);
  Queue({MOVE_TO_RECORDER, PICK_DROP_DISC, MOVE_TO_REJECT, PICK_DROP_DISC});
  Launch();
  // The pick made again fails (where the arm is after the reset is the
  // robot's business): the host is told.
  SleepUntil([&] { return Context(kRobot).dwSystemState == SYSSTATE_ERROR; });
  EXPECT_NE(Context(kRobot).dwSystemError, SYSERR_NONE);
  const auto log = TakeLog();
  EXPECT_THAT(log, Contains("1| PRINTER RESET!  LastCommandSent= PICK_DROP_DISC"));
  EXPECT_THAT(log, Not(Contains("1|Check to see if the disc got put INTO the printer...")));
  EXPECT_EQ(DiscLocation(kRobot, rejected), DISCROBOT_SIM_LOC_REJECT);
  SignalCancel(kRobot);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_TRUE(DiscsAt(kRobot, DISCROBOT_SIM_LOC_ARM).empty());
  ExpectDiscsConserved(kRobot);
}

// A "HAFTERR" entry sends the two-frame sequence in place of itself; the
// job then goes on with its next entry and ends idle with no error,
// whether or not the robot takes the sequence as its last command.
TEST_F(WorkerTest, AnHafterrEntryWritesTheTwoFramesAndTheJobGoesOn) {
  Queue({MOVE_TO_RIGHTBIN});
  ASSERT_TRUE(QueueCmd(kRobot, reinterpret_cast<const uint8_t *>(PSEUDO_HAFTERR.data()), 1));
  Queue({MOVE_TO_REJECT});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_TO_RIGHTBIN, OP_TWO_FRAME_SEQUENCE, OP_MOVE_TO_REJECT));
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(c.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(c.bCurrentPosition, LOC_REJECT);
}

// A cancel that comes after the last poll of the job is taken back at the
// end of it.
TEST_F(WorkerTest, ACancelAfterTheLastPollIsResetAtTheEnd) {
  OnTrayCall([this](const testing::TrayCall &call, int) {
    if (call.close_flag == 1) SignalCancel(kRobot);
  });
  Queue({MOVE_RIGHTBIN_TO_RECORDER});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  const auto log = TakeLog();
  EXPECT_THAT(log, Contains("3|SendingQueue: Queue ending but cancel event still active, resetting it."));
  EXPECT_THAT(log, Not(Contains("3|SendingQueue: Queue ending from CancelCmd Event")));
  EXPECT_FALSE(Context(kRobot).hCancelCmdEvent->IsSet());
  EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE);
}

// A cancel meant for an earlier job does not end the next one.
TEST_F(WorkerTest, AStaleCancelDoesNotEndTheNextJob) {
  SignalCancel(kRobot);
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN, MOVE_LEFTBIN_TO_RIGHTBIN});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_RIGHTBIN_TO_LEFTBIN, OP_MOVE_LEFTBIN_TO_RIGHTBIN));
  EXPECT_FALSE(Context(kRobot).hCancelCmdEvent->IsSet());
}

// A recovery that does not fit the queue ends the job in SYSERR_QUEUE_FULL:
// here a disc found in the recorder would need four entries more in a
// queue of fourteen.
TEST_F(WorkerTest, ARecoveryThatDoesNotFitEndsTheJobInError) {
  ASSERT_EQ(discrobot_sim_operator_move(sim_, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN,
                                        DISCROBOT_SIM_LOC_RECORDER, 1, nullptr),
            DISCROBOT_SIM_OK);
  Queue({MOVE_TO_RECORDER, QUICK_PICK});
  for (int i = 0; i < 12; ++i) Queue({MOVE_TO_RIGHTBIN});
  Launch();
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_TO_RECORDER, OP_QUICK_PICK));
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(c.dwSystemError, SYSERR_QUEUE_FULL);
  EXPECT_EQ(c.dwQueueCount, 0);
  EXPECT_EQ(core::RunningWorkers(), 0);
  EXPECT_THAT(TakeLog(), Contains("3|SendingQueue: Robot One Setting system state to error"));
  // The disc the quick pick took is still in the arm, for the operator.
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_ARM).size(), 1u);
  ExpectDiscsConserved(kRobot);
}

// Jobs on several robots run side by side.
TEST_F(WorkerTest, JobsOnTwoRobotsRunAtTheSameTime) {
  AddDiscoveredRobot("Robot Two", DISCROBOT_SIM_MODEL_TESSIVAL);
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  ASSERT_TRUE(QueueCmd("Robot Two", MOVE_RIGHTBIN_TO_LEFTBIN.data(), 0));
  const uint64_t t = Launch();
  ASSERT_TRUE(LaunchSendingQueue("Robot Two"));
  EXPECT_EQ(core::RunningWorkers(), 2);
  ASSERT_TRUE(WaitForNoWorker());
  EXPECT_THAT(CommandTimes(kRobot), ElementsAre(t));
  EXPECT_THAT(CommandTimes("Robot Two"), ElementsAre(t));
  EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context("Robot Two").dwSystemState, SYSSTATE_IDLE);
}

// A kill reaches every running worker; each ends through its kill exit and
// the last one resets the kill event.
TEST_F(WorkerTest, AKillReachesEveryRunningWorker) {
  AddDiscoveredRobot("Robot Two", DISCROBOT_SIM_MODEL_QUILLON);
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  ASSERT_TRUE(QueueCmd("Robot Two", MOVE_RIGHTBIN_TO_LEFTBIN.data(), 0));
  Launch();
  ASSERT_TRUE(LaunchSendingQueue("Robot Two"));
  time_.Sleep(2600);
  TakeLog();
  core::KillThreadEvent().Set();
  ASSERT_TRUE(WaitForNoWorker(600));
  EXPECT_EQ(testing::CountOf(TakeLog(), "3|SendingQueue: Thread ended from killthreadevent in error loop"), 2);
  EXPECT_FALSE(core::KillThreadEvent().IsSet());
  EXPECT_EQ(Context(kRobot).fJobRunning, 0u);
  EXPECT_EQ(Context("Robot Two").fJobRunning, 0u);
}

// A robotics reset the host asks for while a command runs, whose write
// never reaches the robot, leaves the command as it was: carried out once
// and not sent again (sent again, a second disc would go across).
TEST_F(WorkerTest, AResetThatWasNotWrittenSendsNothingAgain) {
  Queue({MOVE_RIGHTBIN_TO_LEFTBIN});
  const size_t left_before = DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size();
  const uint64_t t = Launch();
  time_.Sleep(static_cast<uint32_t>(t + 1000 - time_.Elapsed()));
  // Both WritePrinter calls of each of the six attempts fail.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31, 12));
  EXPECT_FALSE(ResetRobotics(kRobot));
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_RIGHTBIN_TO_LEFTBIN));
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), left_before + 1);
  ExpectDiscsConserved(kRobot);
}

}  // namespace
}  // namespace discrobot

namespace discrobot {
namespace {

// Whether or not a robot records the error clear or the robotics reset as
// its last command, a command that failed before it is sent again rather
// than taken as done: the disc reaches its place and the job ends clean.
struct ClearCase {
  const char *name;
  std::function<void(discrobot_sim_robot_config &)> robot;
  discrobot_sim_fault fault;
  bool host_clears;  // the host clears the error (a pick that failed); else the library resets
};
void PrintTo(const ClearCase &c, std::ostream *os) { *os << c.name; }

class ClearedCommandTest : public testing::EngineTest,
                           public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearedCommandTest, TheFailedCommandIsSentAgain) {
  const ClearCase &c = GetParam();
  constexpr const char *kRobot = "Robot Two";
  AddDiscoveredRobot(kRobot, DISCROBOT_SIM_MODEL_QUILLON_PRO, c.robot);
  AddFault(kRobot, c.fault);
  const uint32_t disc = DiscsAt(kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN).back();
  ASSERT_TRUE(QueueCmd(kRobot, MOVE_RIGHTBIN_TO_LEFTBIN.data(), 0));
  ASSERT_TRUE(LaunchSendingQueue(kRobot));
  if (c.host_clears) {
    ASSERT_TRUE(SleepUntil([&] { return Context(kRobot).dwSystemState == SYSSTATE_ERROR; }));
    KillError(kRobot);  // what the host's Robot_KillSystemError does
  }
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(DiscLocation(kRobot, disc), static_cast<uint32_t>(DISCROBOT_SIM_LOC_LEFT_BIN));
  EXPECT_EQ(Context(kRobot).dwSystemError, SYSERR_NONE);
  const std::vector<std::string> timeline = Timeline(kRobot);
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "MOVE_RIGHTBIN_TO_LEFTBIN"), 2);
  ExpectDiscsConserved(kRobot);
}

const discrobot_sim_fault kNotPicked = SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0x04, 1);
const discrobot_sim_fault kStall = SimFault(DISCROBOT_SIM_FAULT_CARRIAGE_STALL, 0, 0, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearedCommandTest,
    ::testing::Values(
        ClearCase{"ClearRecorded", [](discrobot_sim_robot_config &) {}, kNotPicked, true},
        ClearCase{"ClearNotRecorded", [](discrobot_sim_robot_config &r) { r.clear_error_recorded = 0; },
                  kNotPicked, true},
        ClearCase{"ResetShowsItself", [](discrobot_sim_robot_config &) {}, kStall, false},
        ClearCase{"ResetKeepsTheStalledCommand",
                  [](discrobot_sim_robot_config &r) { r.reset_last_command = DISCROBOT_SIM_RESET_LAST_KEPT; },
                  kStall, false},
        ClearCase{"ResetShowsZero",
                  [](discrobot_sim_robot_config &r) { r.reset_last_command = DISCROBOT_SIM_RESET_LAST_ZERO; },
                  kStall, false}),
    [](const ::testing::TestParamInfo<ClearCase> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace discrobot
