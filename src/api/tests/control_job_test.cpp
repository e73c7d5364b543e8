// System control and status queries next to running jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "protocol/commands.h"
#include "registry/registry.h"
#include "api/tests/label_print.h"
#include "testing/engine_fixture.h"

namespace discrobot {
namespace {

using testing::CountOf;
using testing::SimFault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kRobot = "Robot One";
constexpr const char *kOther = "Robot Two";

class ControlJobTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AddDiscoveredRobot(kRobot);
    AddDiscoveredRobot(kOther);
  }
  bool StateIs(const char *robot, uint32_t state) { return Context(robot).dwSystemState == state; }
};

// Cleared during the job, the error lets the job go on with the same
// command; state and error stay the worker's to set.
TEST_F(ControlJobTest, KillDuringAJobLetsItGoOnWithTheSameCommand) {
  for (uint32_t mode : {0u, 1u}) {
    const std::string what = "mode " + std::to_string(mode);
    AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0, 1));
    const size_t left_before = DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size();
    const size_t commands_before = Commands(kRobot).size();
    ASSERT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
              RES_SUCCESS);
    ASSERT_TRUE(SleepUntil([&] { return StateIs(kRobot, SYSSTATE_ERROR); }, 60000)) << what;
    EXPECT_EQ(Context(kRobot).dwSystemError, SYSERR_NOT_PICKED) << what;
    TakeLog();
    EXPECT_EQ(Robot_KillSystemError(kRobot, mode), RES_SUCCESS) << what;
    const auto lines = TakeLog();
    EXPECT_THAT(lines, Not(Contains("4|No thread is running so we are setting the sys err to none")))
        << what;
    EXPECT_EQ(CountOf(lines, "3|KillSystemError: Resetting Robotics"), mode == 1 ? 1 : 0) << what;
    ASSERT_TRUE(WaitForJobEnd(kRobot)) << what;
    EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE) << what;
    EXPECT_EQ(Context(kRobot).dwSystemError, SYSERR_NONE) << what;
    std::vector<int> commands = Commands(kRobot);
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(commands_before));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), OP_MOVE_RIGHTBIN_TO_LEFTBIN), 2) << what;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), OP_RESET_ROBOTICS), mode == 1 ? 1 : 0)
        << what;
    EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), left_before + 1) << what;
    ExpectDiscsConserved(kRobot);
  }
}

// A job the library gave up leaves its error for the host: the status
// query does not clear it although the robot is fine, and
// Robot_KillSystemError does.
TEST_F(ControlJobTest, GivenUpJobWaitsForTheHostToClearIt) {
  // No command can be written; the status is read as usual.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_START_DOC, 5));
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  discrobot_sim_clear_faults(sim_);
  RobotStatusRecord record{};
  ASSERT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(record.dwSystemError, SYSERR_COMMAND_NOT_SENT);
  EXPECT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_ROBOT_NOT_IDLE);

  EXPECT_EQ(Robot_KillSystemError(kRobot, 0), RES_SUCCESS);
  ASSERT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(record.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), 1u);
}

// A cancel ends the robot's own job at its next poll, and no other job: a
// cancel of an idle robot while another robot's job runs signals its event,
// and its next job still runs to its end.
TEST_F(ControlJobTest, CancelEndsOnlyTheNamedRobotsJob) {
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kOther, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  ASSERT_TRUE(core::IsWorkerRunning());
  EXPECT_EQ(Robot_SystemAction(kRobot, SYSACTION_CANCEL_JOB), RES_SUCCESS);
  EXPECT_TRUE(Context(kRobot).hCancelCmdEvent->IsSet());
  EXPECT_EQ(Robot_SystemAction("Nobody", SYSACTION_CANCEL_JOB), RES_INVALID_ROBOT);

  // The idle robot's next job runs to its end.
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  TakeLog();
  EXPECT_EQ(Robot_SystemAction(kOther, SYSACTION_CANCEL_JOB), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kOther, 1000));  // at its next poll
  EXPECT_EQ(Context(kOther).dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context(kOther).dwQueueCount, 0);
  EXPECT_FALSE(Context(kOther).hCancelCmdEvent->IsSet());
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  const auto lines = TakeLog();
  EXPECT_EQ(CountOf(lines, "3|SendingQueue: Queue ending from CancelCmd Event"), 1);
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), 1u);
}

// While the robot's own job runs the host sees the worker's state and
// nothing drawn from a status of the call's own.
TEST_F(ControlJobTest, StatusDuringAJobReportsTheWorkersState) {
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  RobotStatusRecord record;
  std::memset(&record, 0xEE, sizeof record);
  ASSERT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_BUSY);
  EXPECT_EQ(record.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(record.dwCounterMax, 0xEEEEEEEEu);
  EXPECT_EQ(record.dwFixedValue2, 0xEEEEEEEEu);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  ASSERT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(record.dwFixedValue2, 310000000u);
}

// The host's view of a job, polled as a host polls it: every state and
// error it saw before the robot came back to idle, and the last record.
struct PolledJob {
  std::set<std::pair<uint32_t, uint32_t>> seen;  // (state, error) while not idle
  RobotStatusRecord last{};
  int clears = 0;  // Robot_KillSystemError calls made on errors seen
};

// A label print holds the robot's next command until it ends, and for as
// long as it prints the driver answers each status request with one byte:
// the robot is printing, not lost. A job started during a print of three or
// of ten minutes looks busy to the host throughout, and ends as any other.
TEST_F(ControlJobTest, AJobDuringALabelPrintIsBusyToItsEnd) {
  for (uint32_t print_ms : {180000u, 600000u}) {
    SCOPED_TRACE(print_ms);
    const std::string robot = "Printing " + std::to_string(print_ms);
    const char *name = robot.c_str();
    AddDiscoveredRobot(name, DISCROBOT_SIM_MODEL_QUILLON_PRO,
                       [=](discrobot_sim_robot_config &c) { c.print_ms = print_ms; });
    const size_t left_before = DiscsAt(name, DISCROBOT_SIM_LOC_LEFT_BIN).size();
    // Past the 20 s after any earlier one-byte reply, so that this print's
    // run of them is said anew.
    time_.Sleep(25000);
    testing::PrintLabel(name);
    TakeLog();
    const uint64_t start = time_.Elapsed();
    ASSERT_EQ(Robot_MoveDiscBetweenLocations(name, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN), RES_SUCCESS);
    PolledJob job;
    for (;;) {
      ASSERT_EQ(Robot_GetRobotStatus(name, &job.last), RES_SUCCESS);
      if (job.last.dwSystemState == SYSSTATE_IDLE) break;
      job.seen.insert({job.last.dwSystemState, job.last.dwSystemError});
      ASSERT_LT(time_.Elapsed() - start, print_ms + 60000u) << "the job did not end";
      time_.Sleep(500);
    }
    EXPECT_THAT(job.seen, ElementsAre(std::pair{SYSSTATE_BUSY, SYSERR_NONE}));
    EXPECT_EQ(job.last.dwSystemError, SYSERR_NONE);
    EXPECT_GE(time_.Elapsed() - start, print_ms);
    ASSERT_TRUE(WaitForJobEnd(name));
    EXPECT_EQ(State(name).labels_printed, 1u);
    EXPECT_EQ(DiscsAt(name, DISCROBOT_SIM_LOC_LEFT_BIN).size(), left_before + 1);
    const auto lines = TakeLog();
    // One run of one-byte replies: said once, at its start.
    EXPECT_EQ(CountOf(lines, "3|No Status...Printing"), 1);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Error no status from"))));
    ExpectDiscsConserved(name);
  }
}

// The robot mispicks nine times, and each time the operator clears the
// error: the robot took every command it was sent, so the job carries on
// until the disc is moved and ends without error, however often that takes.
TEST_F(ControlJobTest, HostClearedMispicksNeverEndTheJobAsNotTaken) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0, 9));
  const uint32_t disc = DiscsAt(kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN).back();
  const size_t commands_before = Commands(kRobot).size();
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN), RES_SUCCESS);
  PolledJob job;
  const uint64_t start = time_.Elapsed();
  for (;;) {
    ASSERT_EQ(Robot_GetRobotStatus(kRobot, &job.last), RES_SUCCESS);
    if (job.last.dwSystemState == SYSSTATE_IDLE) break;
    job.seen.insert({job.last.dwSystemState, job.last.dwSystemError});
    if (job.last.dwSystemState == SYSSTATE_ERROR) {
      ++job.clears;
      ASSERT_EQ(Robot_KillSystemError(kRobot, 0), RES_SUCCESS);
    }
    ASSERT_LT(time_.Elapsed() - start, 600000u) << "the job did not end";
    time_.Sleep(500);
  }
  // Nine mispicks, each cleared by the host; a clear that finds the resent
  // command mispicked already clears that one too, so the host may call
  // fewer times.
  uint32_t seen = 0, fired = 0;
  ASSERT_EQ(discrobot_sim_fault_counts(sim_, 0, &seen, &fired), DISCROBOT_SIM_OK);
  EXPECT_EQ(fired, 9u);
  EXPECT_GE(job.clears, 1);
  EXPECT_LE(job.clears, 9);
  EXPECT_THAT(job.seen, ElementsAre(std::pair{SYSSTATE_BUSY, SYSERR_NONE},
                                    std::pair{SYSSTATE_ERROR, SYSERR_NOT_PICKED}));
  EXPECT_EQ(job.last.dwSystemError, SYSERR_NONE);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_EQ(DiscLocation(kRobot, disc), static_cast<uint32_t>(DISCROBOT_SIM_LOC_LEFT_BIN));
  std::vector<int> commands = Commands(kRobot);
  commands.erase(commands.begin(), commands.begin() + static_cast<long>(commands_before));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), OP_MOVE_RIGHTBIN_TO_LEFTBIN), 10);
  EXPECT_THAT(TakeLog(), Not(Contains(HasSubstr("did not take command"))));
  ExpectDiscsConserved(kRobot);
}

// A host's printing round on one robot while the other robot works: load
// the printer, print a label, wait for it, unload.
TEST_F(ControlJobTest, WaitForPrintingNextToAnotherJob) {
  ASSERT_EQ(Robot_LoadPrinter(kRobot, LOCATION_RIGHT_BIN), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  ASSERT_EQ(State(kRobot).printer_tray, 'D');
  ASSERT_EQ(Robot_MoveDiscBetweenLocations(kOther, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  testing::PrintLabel(kRobot);
  TakeLog();
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_WaitForPrinting(kRobot), RES_SUCCESS);
  EXPECT_GE(time_.Elapsed() - start, 30000u);
  EXPECT_LE(time_.Elapsed() - start, 31000u);
  EXPECT_THAT(TakeLog(), Contains("2|===COMPLETED PRINTING==="));
  EXPECT_EQ(State(kRobot).labels_printed, 1u);
  ASSERT_EQ(Robot_UnLoadPrinter(kRobot, LOCATION_LEFT_BIN), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  ASSERT_TRUE(WaitForJobEnd(kOther));
  EXPECT_EQ(DiscsAt(kRobot, DISCROBOT_SIM_LOC_LEFT_BIN).size(), 1u);
  EXPECT_EQ(DiscsAt(kOther, DISCROBOT_SIM_LOC_LEFT_BIN).size(), 1u);
  EXPECT_EQ(Context(kRobot).dwSystemState, SYSSTATE_IDLE);
  ExpectDiscsConserved(kRobot);
  ExpectDiscsConserved(kOther);
}

}  // namespace
}  // namespace discrobot
