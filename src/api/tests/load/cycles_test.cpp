// The library's whole life, over and over: initialise (with a log file),
// discover, a job (every fourth one stopped by Robot_Destroy while it
// runs), the printer settings read, changed and put back (their backup in
// a registry kept in a file), destroy. Each cycle leaves nothing behind:
// no printer handle or registry key open, no worker, and over all the
// cycles the process's file descriptors, threads and heap stay flat (the
// counts are Linux's; elsewhere only the library's own are checked).
//
// DISCROBOT_LOAD_CYCLES sets the number of cycles (by default 1000, or 100
// under a sanitizer and on Windows).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "testing/job_world.h"
#include "testing/load_support.h"
#include "testing/log_files.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

constexpr const char *kCycleRobot = "Cycle Robot";
// Cycles before the counts are taken: the first ones make what lives as
// long as the process (the test framework's, the C++ library's own).
constexpr uint32_t kWarmUpCycles = 5;
// Heap the counts may grow by over all cycles and still be flat: what the
// allocator and the test framework keep on their own; a leak of a few bytes
// a cycle over a thousand cycles is more.
constexpr int64_t kHeapSlack = 16 * 1024;

// A cycle takes about a millisecond; many times that under a sanitizer,
// and under Wine, where every thread the library starts is slow to come.
#if defined(_WIN32)
constexpr uint64_t kDefaultCycles = 100;
#else
constexpr uint64_t kDefaultCycles = testing::kUnderSanitizer ? 100 : 1000;
#endif

struct SimDeleter {
  void operator()(discrobot_sim *sim) const { discrobot_sim_destroy(sim); }
};
using SimOwner = std::unique_ptr<discrobot_sim, SimDeleter>;

struct CyclePlan {
  uint32_t index = 0;
  bool destroy_mid_job = false;
  std::string log_path;
  std::string registry_path;
};

// Reads, changes, checks and puts back the disc printer's settings.
void CycleSettings(std::vector<std::string> &broken) {
  PrinterSettings original{};
  if (Robot_GetPrinterSettings(kCycleRobot, &original) != RES_SUCCESS) {
    broken.push_back("the settings could not be read");
    return;
  }
  PrinterSettings changed{original.Resolution == 600 ? 300u : 600u,
                          (original.InnerDiameter + 1) & 0xFFFF, (original.OuterMargin + 2) & 0xFFFF};
  PrinterSettings read{};
  if (Robot_SetPrinterSettings(kCycleRobot, &changed) != RES_SUCCESS ||
      Robot_GetPrinterSettings(kCycleRobot, &read) != RES_SUCCESS ||
      read.Resolution != changed.Resolution || read.InnerDiameter != changed.InnerDiameter ||
      read.OuterMargin != changed.OuterMargin) {
    broken.push_back("the settings were not changed");
  }
  if (Robot_RestorePrinterDefaults(kCycleRobot) != RES_SUCCESS ||
      Robot_GetPrinterSettings(kCycleRobot, &read) != RES_SUCCESS ||
      read.Resolution != original.Resolution || read.InnerDiameter != original.InnerDiameter ||
      read.OuterMargin != original.OuterMargin) {
    broken.push_back("the settings were not put back");
  }
}

uint32_t StartCycleJob(uint32_t index) {
  switch (index % 3) {
    case 0: return Robot_MoveDiscBetweenLocations(kCycleRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN);
    case 1: return Robot_LoadDrive(kCycleRobot, 0, 0, LOCATION_RIGHT_BIN, 0);
    default: return Robot_LoadPrinter(kCycleRobot, LOCATION_RIGHT_BIN);
  }
}

// Robot time any step of a cycle takes, and much more.
constexpr uint64_t kCycleStepLimitMs = 30ull * 60 * 1000;

// The library's part of a cycle, on a fresh simulator; what went wrong.
void CycleOnSim(const CyclePlan &plan, testing::VirtualTime &time, discrobot_sim *sim,
                std::vector<std::string> &broken) {
  const uint32_t index = plan.index;
  testing::Watchdog dog(time.Clock(), [index, sim] {
    discrobot_sim_robot_state s{};
    discrobot_sim_get_robot_state(sim, kCycleRobot, &s);
    return "cycle " + std::to_string(index) + "; " + std::to_string(core::RunningWorkers()) +
           " workers counted; the robot busy " + std::to_string(s.busy) + ", pending " +
           std::to_string(s.pending_commands) + ", last command " + std::to_string(s.last_command);
  });
  const auto step = [&](const char *name) { dog.Step(name, time.Elapsed() + kCycleStepLimitMs); };
  step("initialise and discover");
  Robot_Initialize(plan.log_path.c_str(), 3);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  char names[4][100] = {};
  uint32_t count = 4;
  if (Robot_EnumRobots(&names[0][0], 100, &count) != RES_SUCCESS || count != 1) {
    broken.push_back("discovery did not find the robot");
    Robot_Destroy();
    return;
  }
  step("the settings");
  if (plan.destroy_mid_job) CycleSettings(broken);
  step("the job");
  if (StartCycleJob(plan.index) != RES_SUCCESS) broken.push_back("the job did not start");
  if (plan.destroy_mid_job) {
    if (core::RunningWorkers() != 1) broken.push_back("the job was not running at Robot_Destroy");
  } else {
    RobotStatusRecord status{};
    const uint64_t limit = time.Elapsed() + 10ull * 60 * 1000;
    while (Robot_GetRobotStatus(kCycleRobot, &status) == RES_SUCCESS &&
           status.dwSystemState == SYSSTATE_BUSY && time.Elapsed() < limit) {
      time.Sleep(500);
    }
    if (status.dwSystemState != SYSSTATE_IDLE || status.dwSystemError != SYSERR_NONE) {
      broken.push_back("the job ended in state " + std::to_string(status.dwSystemState) + " error " +
                       std::to_string(status.dwSystemError));
    }
    step("the settings");
    CycleSettings(broken);
  }
  step("Robot_Destroy");
  Robot_Destroy();
  if (core::RunningWorkers() != 0) broken.push_back("a worker outlived Robot_Destroy");
  if (discrobot_sim_open_handles(sim) != 0) broken.push_back("a printer handle was left open");
  if (discrobot_sim_open_keys(sim) != 0) broken.push_back("a registry key was left open");
  if (discrobot_sim_check_discs(sim, kCycleRobot) != DISCROBOT_SIM_OK) {
    broken.push_back("a disc was lost or duplicated");
  }
}

std::vector<std::string> RunCycle(const CyclePlan &plan) {
  std::vector<std::string> broken;
  {
    testing::VirtualTime time;
    discrobot_clock_port clock{};
    discrobot_vclock_port(time.Clock(), &clock);
    SimOwner sim(discrobot_sim_create(&clock));
    discrobot_sim_robot_config config{};
    discrobot_sim_robot_config_default(plan.index % 4, &config);
    config.left_discs = 2;
    config.right_discs = 4;
    if (!sim || discrobot_sim_add_robot(sim.get(), kCycleRobot, &config) != DISCROBOT_SIM_OK ||
        discrobot_sim_add_printer(sim.get(), "Office", "LaserWriter 9") != DISCROBOT_SIM_OK ||
        discrobot_sim_registry_file(sim.get(), plan.registry_path.c_str()) != DISCROBOT_SIM_OK ||
        discrobot_sim_install(sim.get()) != DISCROBOT_SIM_OK) {
      broken.push_back("the simulator could not be set up");
      return broken;
    }
    CycleOnSim(plan, time, sim.get(), broken);
  }
  std::error_code ignored;
  std::filesystem::remove(plan.log_path, ignored);
  std::filesystem::remove(plan.registry_path, ignored);
  return broken;
}

// The process's counts once the threads the library started have ended:
// a detached thread may still be on its way out when Robot_Destroy returns.
// With threads_at_most 0: once the count has held still for a while (a
// sanitizer's runtime starts a thread of its own after the first cycles).
testing::ProcessResources SettledCounts(int64_t threads_at_most) {
  testing::ProcessResources now = testing::MeasureProcess();
  int still = 0;
  for (int wait = 0; wait < 1000; ++wait) {
    if (threads_at_most > 0 ? now.threads <= threads_at_most : still >= 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const testing::ProcessResources next = testing::MeasureProcess();
    still = next.threads == now.threads ? still + 1 : 0;
    now = next;
  }
  return now;
}

TEST(LibraryCycles, InitialiseDiscoverJobSettingsDestroyLeaveNothingBehind) {
  const uint64_t cycles = testing::EnvNumber("DISCROBOT_LOAD_CYCLES", kDefaultCycles);
  testing::ScratchFolder folder;
  CyclePlan plan;
  plan.log_path = folder.PathOf("cycle.log");
  plan.registry_path = folder.PathOf("registry.txt");

  testing::ProcessResources warm;
  const auto began = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kWarmUpCycles + cycles; ++i) {
    if (i == kWarmUpCycles) warm = SettledCounts(0);
    plan.index = i;
    plan.destroy_mid_job = i % 4 == 3;
    const std::vector<std::string> broken = RunCycle(plan);
    ASSERT_TRUE(broken.empty()) << "cycle " << i << (plan.destroy_mid_job ? " (destroyed mid-job)" : "")
                                << ": " << broken.front();
  }
  const testing::ProcessResources last = SettledCounts(warm.threads);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%llu cycles in %.2f s; after the warm-up %s, at the end %s\n",
              static_cast<unsigned long long>(cycles), seconds, testing::ResourcesText(warm).c_str(),
              testing::ResourcesText(last).c_str());
  EXPECT_EQ(last.fds, warm.fds) << "file descriptors were left open";
  EXPECT_EQ(last.threads, warm.threads) << "threads were left running";
  EXPECT_LE(last.heap - warm.heap, kHeapSlack) << "the heap grew over the cycles";
}

}  // namespace
}  // namespace discrobot
