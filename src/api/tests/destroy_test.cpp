#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "registry/registry.h"
#include "testing/engine_fixture.h"

namespace discrobot {
namespace {

using testing::CountOf;
using ::testing::Contains;
using ::testing::ElementsAre;

// Robot_Destroy with jobs running: every job is stopped and waited for.
class DestroyTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AddDiscoveredRobot("Robot One");
    AddDiscoveredRobot("Robot Two", DISCROBOT_SIM_MODEL_QUILLON);
  }
};

TEST_F(DestroyTest, StopsTheJobsOnEveryRobotAndWaitsForThem) {
  EXPECT_EQ(Robot_LoadDrive("Robot One", 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  EXPECT_EQ(Robot_MoveDiscBetweenLocations("Robot Two", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  EXPECT_EQ(core::RunningWorkers(), 2);
  TakeLog();
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  // Both see the kill at their next poll, within 500 ms; Destroy looks once a second.
  EXPECT_EQ(time_.Elapsed() - start, 1000u);
  const auto log = TakeLog();
  EXPECT_EQ(CountOf(log, "3|SendingQueue: Thread ended from killthreadevent in error loop"), 2);
  EXPECT_EQ(log.front(), "3|Robot_Destroy()");
  EXPECT_EQ(CountOf(log, "3|A Thread is still running, attempting to kill it"), 1);
  EXPECT_EQ(log.back(), "3|The Thread is killed");
  EXPECT_EQ(core::RunningWorkers(), 0);
  EXPECT_FALSE(core::IsInitialized());
  EXPECT_EQ(RobotCount(), 0);
}

// A job started while Robot_Destroy waits, after the kill was reset by the
// last worker, is stopped too before anything is torn down.
TEST_F(DestroyTest, AJobStartedWhileDestroyWaitsIsStoppedToo) {
  // The recorder-to-bin move pauses 5000 ms before it is written, so its
  // worker sees the kill only 7000 ms after the start.
  ASSERT_EQ(discrobot_sim_operator_move(sim_, "Robot One", DISCROBOT_SIM_LOC_RIGHT_BIN,
                                        DISCROBOT_SIM_LOC_RECORDER, 1, nullptr),
            DISCROBOT_SIM_OK);
  const uint64_t t = time_.Elapsed();
  std::atomic<uint32_t> late{~0u};
  ASSERT_TRUE(port::SpawnDetached([&] {
    EXPECT_EQ(Robot_UnLoadDrive("Robot One", 0, 0, LOCATION_RIGHT_BIN), RES_SUCCESS);
    // Robot One's worker ends at +7000; Destroy looks again at +7100.
    port::SleepMs(static_cast<uint32_t>(t + 7050 - time_.Elapsed()));
    late.store(Robot_LoadDrive("Robot Two", 0, 0, LOCATION_RIGHT_BIN, 0));
  }));
  time_.Sleep(100);
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  // Robot Two's worker writes its command at +7050 and sees the kill at
  // its first poll, 2000 ms later.
  EXPECT_EQ(time_.Elapsed() - t, 9100u);
  EXPECT_EQ(late.load(), RES_SUCCESS);
  EXPECT_EQ(CountOf(TakeLog(), "3|SendingQueue: Thread ended from killthreadevent in error loop"), 2);
  EXPECT_EQ(core::RunningWorkers(), 0);
  EXPECT_EQ(RobotCount(), 0);
}

// Called from the host's callback, on a worker's thread, Robot_Destroy must
// not wait for that worker: it stops every job, leaves the library
// initialised and says so.
TEST_F(DestroyTest, FromTheCallbackItStopsTheJobsWithoutWaiting) {
  EXPECT_EQ(Robot_MoveDiscBetweenLocations("Robot Two", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN),
            RES_SUCCESS);
  std::atomic<uint32_t> from_callback{~0u};
  OnTrayCall([&](const testing::TrayCall &, int index) {
    if (index == 0) from_callback.store(Robot_Destroy());
  });
  TakeLog();
  EXPECT_EQ(Robot_LoadDrive("Robot One", 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  EXPECT_EQ(from_callback.load(), RES_GENERAL_ERROR);
  ASSERT_TRUE(WaitForNoWorker());
  const auto log = TakeLog();
  EXPECT_THAT(log, Contains("1|Robot_Destroy: Error called from a job's worker; jobs stopped, "
                            "library left initialized"));
  EXPECT_EQ(CountOf(log, "3|SendingQueue: Thread ended from killthreadevent in error loop"), 2);
  EXPECT_FALSE(core::KillThreadEvent().IsSet());
  EXPECT_TRUE(core::IsInitialized());
  EXPECT_EQ(RobotCount(), 2);
  // The kill leaves both robots as they were: busy, with their jobs queued.
  EXPECT_EQ(Context("Robot One").dwSystemState, SYSSTATE_BUSY);
  EXPECT_EQ(Context("Robot Two").dwQueueCount, 1);

  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  EXPECT_EQ(time_.Elapsed(), start);
  EXPECT_FALSE(core::IsInitialized());
}

// While the jobs stopped from a callback have not all ended, a new job
// would be stopped at its first step and leave its robot busy with no
// worker: it is refused, and the robot stays idle with an empty queue.
// Once they have ended, jobs start again.
TEST_F(DestroyTest, NoJobStartsWhileAKillFromTheCallbackIsPending) {
  AddDiscoveredRobot("Robot Three");
  std::atomic<uint32_t> started{~0u};
  OnTrayCall([&](const testing::TrayCall &, int index) {
    if (index != 0) return;
    EXPECT_EQ(Robot_Destroy(), RES_GENERAL_ERROR);
    started.store(Robot_LoadDrive("Robot Three", 0, 0, LOCATION_RIGHT_BIN, 0));
  });
  TakeLog();
  EXPECT_EQ(Robot_LoadDrive("Robot One", 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  ASSERT_TRUE(WaitForNoWorker());
  EXPECT_EQ(started.load(), RES_GENERAL_ERROR);
  EXPECT_THAT(TakeLog(), Contains("1|StartSendingQueue: Error Robot Three: the library is stopping "
                                  "its jobs; no job started"));
  RobotContext three = Context("Robot Three");
  EXPECT_EQ(three.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(three.dwQueueCount, 0);
  EXPECT_EQ(three.fJobRunning, 0u);

  OnTrayCall(nullptr);
  EXPECT_EQ(Robot_LoadDrive("Robot Three", 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd("Robot Three"));
  three = Context("Robot Three");
  EXPECT_EQ(three.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(three.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
}

}  // namespace
}  // namespace discrobot
