#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "registry/registry.h"
#include "testing/library_fixture.h"
#include "testing/log_files.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void DISCROBOT_CALL TrayCallback(const char *, uint32_t, uint32_t, uint32_t) {}

// Stand-ins for job workers: counted as workers, they look at the kill event
// every 500 ms and end through the kill exit, or by themselves once they
// have run for runs_for_ms.
class StandInWorkers {
 public:
  // The worker is counted before its thread is spawned, so a Robot_Destroy that follows at once
  // cannot miss it. The thread uses this object through this, so the object must outlive it; the
  // tests call Robot_Destroy, which waits for the workers, before it goes out of scope.
  void Start(const std::string &name, uint32_t runs_for_ms) {
    core::WorkerStarting();
    port::SpawnDetached([this, name, runs_for_ms] {
      for (uint32_t waited = 0;; waited += 500) {
        // The kill is looked at before the running time, so a worker for which both hold at the
        // same look is noted as killed.
        if (core::KillThreadEvent().IsSet()) {
          Note(name + " killed");
          break;
        }
        // With runs_for_ms 500 the worker looks at 0, sleeps once and ends as done at 500.
        if (waited >= runs_for_ms) {
          Note(name + " done");
          break;
        }
        port::SleepMs(500);
      }
      // Comes after the note: once the count reaches zero Robot_Destroy may return, and the test
      // then reads the events.
      core::WorkerEnded();
    });
  }

  // Returns a copy made under the lock, since workers may still be adding events from their own
  // threads.
  std::vector<std::string> Events() {
    std::lock_guard hold(mutex_);
    return events_;
  }

 private:
  void Note(const std::string &event) {
    std::lock_guard hold(mutex_);
    events_.push_back(event);
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The waited time in Start never reaches this value. It grows in steps of 500 and stays a multiple
// of four even when it wraps, while 0xFFFFFFFF is odd.
constexpr uint32_t kForever = 0xFFFFFFFF;

class LifecycleTest : public testing::LibraryTest {};

TEST_F(LifecycleTest, DestroyWithNoWorkerReturnsAtOnce) {
  TakeLog();
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  EXPECT_EQ(time_.Elapsed(), start);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_Destroy()", "3|The Thread is killed"));
  EXPECT_FALSE(core::IsInitialized());
}

TEST_F(LifecycleTest, DestroyStopsEveryRunningWorkerAndWaitsForThem) {
  StandInWorkers workers;
  workers.Start("first", kForever);
  workers.Start("second", kForever);
  // Puts Destroy between two looks: the workers look at 0 and 500 ms, so a kill at 250 is seen at
  // 500, and Destroy's check at 1250 finds none left.
  time_.Sleep(250);
  TakeLog();

  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  // Both see the kill at their next look, half a second on; Destroy checks
  // once a second.
  EXPECT_EQ(time_.Elapsed() - start, 1000u);
  EXPECT_THAT(workers.Events(), ElementsAre("first killed", "second killed"));
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_Destroy()",
                                     "3|A Thread is still running, attempting to kill it",
                                     "3|The Thread is killed"));
  EXPECT_FALSE(core::IsWorkerRunning());
  // A kill left set would end the next worker at its first look.
  EXPECT_FALSE(core::KillThreadEvent().IsSet());
}

TEST_F(LifecycleTest, AWorkerThatEndsLeavesTheOthersCountedAsRunning) {
  StandInWorkers workers;
  workers.Start("short", 500);
  workers.Start("long", kForever);
  // By 1200 ms the short worker has ended at its 500 ms look, while the long one has looked at 0,
  // 500 and 1000 and goes on.
  time_.Sleep(1200);
  EXPECT_THAT(workers.Events(), ElementsAre("short done"));
  EXPECT_TRUE(core::IsWorkerRunning());
  EXPECT_EQ(core::RunningWorkers(), 1);

  TakeLog();
  Robot_Destroy();
  EXPECT_THAT(workers.Events(), ElementsAre("short done", "long killed"));
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_Destroy()",
                                     "3|A Thread is still running, attempting to kill it",
                                     "3|The Thread is killed"));
}

TEST_F(LifecycleTest, DestroyEmptiesTheRegistryAndKeepsHostSettings) {
  // The context shares its cancel event with the copy in the registry, so the event's use count
  // shows whether Destroy let go of that copy.
  RobotContext context;
  InitRobotContext("Robot A", &context);
  AppendRobotContext(context);
  Robot_SetApplicationID(1000);
  Robot_SetOpenCloseFunction(TrayCallback);

  Robot_Destroy();
  EXPECT_EQ(RobotCount(), 0);
  EXPECT_EQ(context.hCancelCmdEvent.use_count(), 1);  // the registry's hold is gone

  // The settings are read after a new start, to show that they survive both Destroy and
  // Initialize.
  EXPECT_EQ(Robot_Initialize("memory.log", 5), RES_SUCCESS);
  EXPECT_EQ(core::AppId(), 1000u);
  EXPECT_EQ(core::OpenCloseCallback(), &TrayCallback);
  AppendRobotContext(context);
  // Succeeds only if the registry accepts and finds robots again after having been emptied.
  EXPECT_TRUE(SetSystemState("Robot A", SYSSTATE_BUSY));
}

TEST_F(LifecycleTest, SecondInitializeKeepsTheLibraryWorking) {
  TakeLog();
  EXPECT_EQ(Robot_Initialize("other.log", 4), RES_SUCCESS);
  // Initialize writes its line before it takes over the new path and level, so the next WriteLog
  // is the first to reach other.log.
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_Initialize(other.log, 4)"));
  EXPECT_EQ(log_.LastPath(), "memory.log");  // the line went to the first call's file
  WriteLog(4, "after");
  EXPECT_EQ(log_.LastPath(), "other.log");
  EXPECT_TRUE(core::IsInitialized());
  RobotContext context;
  InitRobotContext("Robot A", &context);
  AppendRobotContext(context);
  EXPECT_TRUE(SetSystemState("Robot A", SYSSTATE_BUSY));
}

TEST_F(LifecycleTest, SetOpenCloseFunctionLogsTheCallbacksAddress) {
  TakeLog();
  Robot_SetOpenCloseFunction(TrayCallback);
  char expected[64];
  // The expected text is built with %p as well, because the form of a printed pointer depends on
  // the C library.
  std::snprintf(expected, sizeof expected, "3|Robot_SetOpenCloseFunction(%p)",
                reinterpret_cast<void *>(&TrayCallback));
  EXPECT_THAT(TakeLog(), ElementsAre(expected));
  EXPECT_EQ(core::OpenCloseCallback(), &TrayCallback);
  EXPECT_TRUE(core::CallOpenClose("Robot A", 1));
  Robot_SetOpenCloseFunction(nullptr);
  EXPECT_FALSE(core::CallOpenClose("Robot A", 1));  // no callback: not called
}

TEST_F(LifecycleTest, SetApplicationIdAndSetRoboticDriveWriteNoLine) {
  TakeLog();
  EXPECT_EQ(Robot_SetApplicationID(1000), RES_SUCCESS);
  EXPECT_EQ(core::AppId(), 1000u);
  EXPECT_EQ(Robot_SetRoboticDrive(1, 2, 3, 0xFFFFFFFF), RES_SUCCESS);
  EXPECT_THAT(TakeLog(), IsEmpty());
  // The id outlives Robot_Destroy, so it is set back for the tests that follow.
  Robot_SetApplicationID(0);
}

// A path that does not fit the library's 259 characters is not cut (that
// would be another file, perhaps someone else's) but not used at all.
TEST_F(LifecycleTest, LogPathLongerThan259CharactersIsNotUsed) {
  struct Case {
    size_t length;
    bool used;
  };
  // 259 and 260 stand on either side of the limit; the longer ones show that excess length is
  // never cut down to fit.
  const Case cases[] = {{259, true}, {260, false}, {300, false}, {5000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string path(c.length, 'p');
    Robot_Initialize(path.c_str(), 5);
    // Initialize may log its own line to the path used before, so the capture is emptied and the
    // opens counted only after it.
    log_.Clear();
    const int opens = log_.Opens();
    WriteLog(1, "line");
    // The level is still 5 for a refused path, so it is the path and not the level that keeps the
    // line out.
    EXPECT_EQ(LogLevel(), 5);
    if (c.used) {
      EXPECT_EQ(log_.LastPath(), path);
      EXPECT_THAT(log_.Messages(), ElementsAre("line"));
    } else {
      EXPECT_EQ(log_.Opens(), opens);  // not even tried
      EXPECT_EQ(log_.Text(), "");
    }
  }
}

TEST_F(LifecycleTest, NullPathTurnsLoggingOffWhateverTheLevel) {
  Robot_Initialize(nullptr, 5);
  // Drops the line Initialize itself wrote under the earlier settings.
  TakeLog();
  WriteLog(1, "not written");
  Robot_SetOpenCloseFunction(TrayCallback);
  EXPECT_THAT(TakeLog(), IsEmpty());
  // A null path also resets the level, unlike a path that is too long, which leaves it at 5.
  EXPECT_EQ(LogLevel(), 0);
}

// Calls made while the library is not initialised: none crashes or touches
// a lock or event that is not usable, and each returns a defined result.
class UninitialisedTest : public ::testing::Test {
 protected:
  // Sets the log directly rather than through Robot_Initialize, so lines can be captured while the
  // library stays uninitialised.
  void SetUp() override { SetLogSettings("memory.log", 5); }
  void TearDown() override { SetLogSettings(nullptr, 0); }
  testing::LogCapture log_;
  testing::VirtualTime time_;
};

TEST_F(UninitialisedTest, EarlyAndLateCallsAreHarmless) {
  for (int round = 0; round < 2; ++round) {  // before the first initialise, then after a destroy
    EXPECT_EQ(Robot_SetApplicationID(7), RES_SUCCESS);
    EXPECT_EQ(core::AppId(), 7u);
    EXPECT_EQ(Robot_SetOpenCloseFunction(TrayCallback), RES_SUCCESS);
    EXPECT_EQ(Robot_SetRoboticDrive(0, 0, 0, 0), RES_SUCCESS);
    // Removes the line written by Robot_SetOpenCloseFunction, so that only Destroy's remains.
    log_.Clear();
    EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
    // Without an initialised library Destroy still succeeds but stops after its first line; "The
    // Thread is killed" is not written.
    EXPECT_THAT(log_.LeveledMessages(), ElementsAre("3|Robot_Destroy()"));
    EXPECT_FALSE(core::IsInitialized());
    EXPECT_EQ(RobotCount(), 0);
    // Runs one full start and stop, so the second round makes the same calls on a library that has
    // been destroyed.
    if (round == 0) {
      Robot_Initialize("memory.log", 5);
      Robot_Destroy();
    }
  }
  Robot_SetApplicationID(0);
  Robot_SetOpenCloseFunction(nullptr);
}

TEST_F(UninitialisedTest, FirstInitializeOfAProcessWritesNoLine) {
  // The line of Initialize goes to the settings in force before it. With logging off there is
  // nowhere to write it, which is what this test relies on.
  SetLogSettings(nullptr, 0);  // as at load
  log_.Clear();
  Robot_Initialize("memory.log", 5);
  EXPECT_THAT(log_.LeveledMessages(), IsEmpty());
  Robot_Destroy();
}

TEST_F(UninitialisedTest, InitializeWritesItsLineToThePreviousFile) {
  const testing::ScratchFolder dir;  // of its own: suites may run side by side
  const std::string first = dir.PathOf("first.log");
  const std::string second = dir.PathOf("second.log");

  // Replaces the in-memory capture, because this test reads the files back from disk.
  discrobot_set_logfile_port(nullptr);  // the real files
  SetLogSettings(nullptr, 0);
  Robot_Initialize(first.c_str(), 3);
  EXPECT_FALSE(std::filesystem::exists(first));
  Robot_Initialize(second.c_str(), 3);
  Robot_Destroy();

  // Opened in binary so that the CR LF line ends reach the comparison unchanged.
  auto read = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string first_text = read(first);
  EXPECT_NE(first_text.find("Robot_Initialize(" + second + ", 3)\r\n"), std::string::npos)
      << first_text;
  // By then the second path is in force, so Destroy's line must be in the second file alone.
  EXPECT_EQ(first_text.find("Robot_Destroy()"), std::string::npos);
  EXPECT_NE(read(second).find("Robot_Destroy()\r\n"), std::string::npos);
}

// Ports are installed only while the library is not initialised, only when
// complete and of a known version.
TEST_F(UninitialisedTest, PortInstallationRules) {
  discrobot_notice_port notice{};
  ASSERT_EQ(discrobot_get_notice_port(&notice), DISCROBOT_PORT_OK);
  ASSERT_NE(notice.show, nullptr);

  // Each bad port is a copy of a valid one with a single field changed, so the refusal can have
  // only that cause.
  discrobot_notice_port wrong_version = notice;
  wrong_version.version = 99;
  EXPECT_EQ(discrobot_set_notice_port(&wrong_version), DISCROBOT_PORT_INVALID);
  discrobot_notice_port incomplete = notice;
  incomplete.show = nullptr;
  EXPECT_EQ(discrobot_set_notice_port(&incomplete), DISCROBOT_PORT_INVALID);
  EXPECT_EQ(discrobot_get_notice_port(nullptr), DISCROBOT_PORT_INVALID);

  // Only the address of marker matters: it tells this port from the one that was in force before.
  int marker = 0;
  discrobot_notice_port mine = notice;
  mine.user = &marker;
  EXPECT_EQ(discrobot_set_notice_port(&mine), DISCROBOT_PORT_OK);
  discrobot_notice_port in_force{};
  discrobot_get_notice_port(&in_force);
  EXPECT_EQ(in_force.user, &marker);

  Robot_Initialize("memory.log", 5);
  // Even null, which asks for the default port, is refused while the library is initialised.
  EXPECT_EQ(discrobot_set_notice_port(nullptr), DISCROBOT_PORT_BUSY);
  discrobot_spooler_port spooler{};
  discrobot_get_spooler_port(&spooler);
  EXPECT_EQ(discrobot_set_spooler_port(&spooler), DISCROBOT_PORT_BUSY);
  Robot_Destroy();

  EXPECT_EQ(discrobot_set_notice_port(nullptr), DISCROBOT_PORT_OK);
  discrobot_get_notice_port(&in_force);
  // Null has put back the port that was in force at the start, recognised by its user pointer.
  EXPECT_EQ(in_force.user, notice.user);

  // Thread hooks come as a set.
  discrobot_clock_port clock{};
  discrobot_get_clock_port(&clock);
  // Takes one hook out of an otherwise complete clock port, which must then be refused as a whole.
  clock.thread_exiting = nullptr;
  EXPECT_EQ(discrobot_set_clock_port(&clock), DISCROBOT_PORT_INVALID);
}

}  // namespace
}  // namespace discrobot
