// Eight robots under load: each has a host thread that keeps giving it
// jobs (half of the robots meet the simulator's random faults and a spooler
// that fails now and then), while other host threads, on real time, call
// the status, information, cancel, clear-error, state and option functions
// on them and on a robot that does not exist; then Robot_Destroy while jobs
// run and those calls go on. Whatever the faults did, no disc is lost or
// duplicated, no printer handle or registry key is left open, no lock is
// taken out of order, and Robot_Destroy returns with no worker left; the
// sanitized builds add their own checks.
//
// DISCROBOT_LOAD_SECONDS sets the seconds of real time the load lasts (2
// by default, and never less than three minutes of robot time);
// DISCROBOT_LOAD_SEED the seed of the simulator's faults and
// of the hosts' choices (1 by default). The host threads' calls interleave
// with the jobs as the machine schedules them, so a seed replays the same
// faults and choices but not the same interleaving.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "api/tests/load/load_hosts.h"
#include "testing/job_world.h"
#include "testing/load_support.h"
#include "testing/lock_order_watch.h"
#include "testing/log_files.h"
#include "testing/spin_latch.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

using load_hosts::kLoadCallNames;
using load_hosts::LoadCall;
using load_hosts::LoadDice;
using load_hosts::MakeCall;
using load_hosts::NextRequest;
using load_hosts::Operate;
using load_hosts::PickCall;
using load_hosts::StateOf;

constexpr size_t kLoadRobots = 8;
constexpr size_t kCallers = 4;
constexpr const char *kNoSuchRobot = "No Such Robot";
// Virtual time the main thread lets pass at a time, and the real pause
// after each stretch, so that the host threads on real time get to call
// while the jobs move on instead of watching them fly past.
constexpr uint32_t kPaceMs = 100;
constexpr auto kPacePause = std::chrono::microseconds(300);
constexpr uint64_t kLeastLoadMs = 3 * 60 * 1000;

struct DriverTally {
  uint32_t started = 0;
  uint32_t refused = 0;
  uint32_t clears = 0;
  uint32_t cancels = 0;
};

class RobotsUnderLoadTest : public ::testing::Test {
 protected:
  RobotsUnderLoadTest() {
    discrobot_clock_port clock{};
    discrobot_vclock_port(time_.Clock(), &clock);
    sim_ = discrobot_sim_create(&clock);
  }
  ~RobotsUnderLoadTest() override { discrobot_sim_destroy(sim_); }

  void SetUp() override;
  void TearDown() override {
    Robot_Destroy();
    discrobot_sim_uninstall(sim_);
  }
  void Drive(size_t index, testing::SpinLatch &attached);
  void FollowJob(size_t index, DriverTally &tally);
  void Call(size_t index);
  void WaitVirtually(const std::atomic<size_t> &done, size_t count);
  struct StopReport {
    int32_t running = 0;      // workers when Robot_Destroy was called
    uint64_t destroy_ms = 0;  // robot time it took
  };
  StopReport StopEverything(testing::Watchdog &dog, std::vector<std::thread> &drivers,
                            std::vector<std::thread> &callers);
  void ExpectNothingLeftBehind(const testing::ProcessResources &before);
  std::string Describe() const;

  const char *Robot(size_t index) const {
    return index < kLoadRobots ? names_[index].c_str() : kNoSuchRobot;
  }

  testing::ScratchFolder folder_;
  testing::VirtualTime time_;
  discrobot_sim *sim_ = nullptr;
  testing::LockOrderWatch lock_order_;
  uint64_t seed_ = testing::EnvNumber("DISCROBOT_LOAD_SEED", 1);
  std::array<std::string, kLoadRobots> names_;

  std::atomic<bool> stop_jobs_{false};
  std::atomic<bool> stop_calls_{false};
  // True while the library is up and its registry unchanged: the calls'
  // results are checked only then.
  std::atomic<bool> checking_{true};
  std::atomic<size_t> drivers_done_{0};
  std::atomic<size_t> callers_done_{0};
  std::array<DriverTally, kLoadRobots> tallies_{};
  // What each thread is doing, for the watchdog's report.
  std::array<std::atomic<const char *>, kLoadRobots> driver_doing_{};
  std::array<std::atomic<const char *>, kCallers> caller_doing_{};
  std::array<std::atomic<size_t>, kCallers> caller_robot_{};
  std::atomic<uint64_t> calls_{0};
  std::mutex mutex_;
  std::vector<std::string> wrong_results_;
};

void RobotsUnderLoadTest::SetUp() {
  ASSERT_NE(sim_, nullptr);
  discrobot_sim_set_seed(sim_, seed_);
  for (size_t i = 0; i < kLoadRobots; ++i) {
    names_[i] = "Load Robot " + std::to_string(i + 1);
    discrobot_sim_robot_config config{};
    discrobot_sim_robot_config_default(static_cast<uint32_t>(i % 4), &config);
    config.left_discs = 6;
    config.right_discs = 10;
    config.spare_discs = 8;
    config.print_ms = 5000;
    ASSERT_EQ(discrobot_sim_add_robot(sim_, Robot(i), &config), DISCROBOT_SIM_OK);
    // Half the robots meet a random fault at one command or reply in
    // twenty, and a spooler that fails one call in a hundred.
    if (i % 2 == 1) {
      ASSERT_EQ(discrobot_sim_random_faults(sim_, Robot(i), 50000), DISCROBOT_SIM_OK);
      for (uint32_t op : {DISCROBOT_SIM_OP_OPEN_PRINTER, DISCROBOT_SIM_OP_SET_PRINTER_DATA,
                          DISCROBOT_SIM_OP_GET_PRINTER_DATA, DISCROBOT_SIM_OP_START_DOC,
                          DISCROBOT_SIM_OP_WRITE_PRINTER, DISCROBOT_SIM_OP_END_DOC}) {
        discrobot_sim_fault fail{};
        fail.kind = DISCROBOT_SIM_FAULT_FAIL;
        fail.op = op;
        fail.probability_ppm = 10000;
        ASSERT_EQ(discrobot_sim_add_fault(sim_, Robot(i), &fail), DISCROBOT_SIM_OK);
      }
    }
  }
  ASSERT_EQ(discrobot_sim_add_printer(sim_, "Office", "LaserWriter 9"), DISCROBOT_SIM_OK);
  ASSERT_EQ(discrobot_sim_install(sim_), DISCROBOT_SIM_OK);
  Robot_Initialize(folder_.PathOf("load.log").c_str(), 3);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  char found[kLoadRobots][100] = {};
  uint32_t count = kLoadRobots;
  ASSERT_EQ(Robot_EnumRobots(&found[0][0], 100, &count), RES_SUCCESS);
  ASSERT_EQ(count, kLoadRobots);
  for (auto &doing : driver_doing_) doing.store("not started");
  for (auto &doing : caller_doing_) doing.store("not started");
}

// A host thread on virtual time that keeps its robot busy, as a host
// would: it starts a job, polls the robot's state, has the operator put
// right what stopped it and clears the error, cancels a job that keeps
// failing. Told to stop, it leaves its job running (or starts one more),
// for Robot_Destroy to meet.
void RobotsUnderLoadTest::Drive(size_t index, testing::SpinLatch &attached) {
  discrobot_vclock_attach(time_.Clock());
  attached.count_down();
  LoadDice dice(seed_ * 1000 + index);
  const char *robot = Robot(index);
  DriverTally &tally = tallies_[index];
  // Tries at a last job once told to stop; a robot still at work keeps its
  // job.
  int last_tries = 3;
  while (last_tries > 0) {
    const bool last = stop_jobs_.load();
    if (last) --last_tries;
    driver_doing_[index].store("starting a job");
    const uint32_t result = testing::StartRequest(NextRequest(sim_, robot, dice), robot);
    if (result != RES_SUCCESS) {
      ++tally.refused;
      driver_doing_[index].store("putting right a robot that refused a job");
      if (last && StateOf(robot) == SYSSTATE_BUSY) break;
      if (StateOf(robot) != SYSSTATE_BUSY) {
        Operate(sim_, robot);
        Robot_KillSystemError(robot, 0);
      }
      time_.Sleep(500);
      continue;
    }
    ++tally.started;
    if (last) break;
    FollowJob(index, tally);
  }
  driver_doing_[index].store("done");
  drivers_done_.fetch_add(1);
  discrobot_vclock_detach(time_.Clock());
}

void RobotsUnderLoadTest::FollowJob(size_t index, DriverTally &tally) {
  const char *robot = Robot(index);
  const uint64_t begin = time_.Elapsed();
  uint64_t error_since = 0;
  bool in_error = false;
  uint32_t clears = 0;
  bool cancelled = false;
  driver_doing_[index].store("following its job");
  while (!stop_jobs_.load()) {
    const uint32_t state = StateOf(robot);
    const uint64_t now = time_.Elapsed();
    if (state == SYSSTATE_IDLE) return;
    if (state == SYSSTATE_ERROR) {
      if (!in_error) {
        in_error = true;
        error_since = now;
      } else if (now - error_since >= 3000) {
        in_error = false;
        if (clears < 3) {
          driver_doing_[index].store("clearing an error");
          Operate(sim_, robot);
          Robot_KillSystemError(robot, 0);
          ++clears;
          ++tally.clears;
        } else {
          driver_doing_[index].store("cancelling its job");
          Robot_SystemAction(robot, SYSACTION_CANCEL_JOB);
          // A job already given up has no worker to cancel: the error is
          // cleared instead.
          Robot_KillSystemError(robot, 0);
          ++tally.cancels;
          clears = 0;
        }
        driver_doing_[index].store("following its job");
      }
    } else {
      in_error = false;
    }
    if (!cancelled && now - begin > 20ull * 60 * 1000) {
      Robot_SystemAction(robot, SYSACTION_CANCEL_JOB);
      cancelled = true;
      ++tally.cancels;
    }
    time_.Sleep(400);
  }
}

// A host thread on real time: calls one function after another on a
// random robot (or on none known), as fast as the library answers.
void RobotsUnderLoadTest::Call(size_t index) {
  LoadDice dice(seed_ * 1000 + 100 + index);
  while (!stop_calls_.load()) {
    const size_t robot = dice.Below(kLoadRobots + 1);
    const LoadCall call = PickCall(dice);
    caller_robot_[index].store(robot);
    caller_doing_[index].store(kLoadCallNames[call]);
    const bool checked = checking_.load();
    const bool right = MakeCall(call, Robot(robot), robot < kLoadRobots, dice);
    if (checked && checking_.load() && !right) {
      std::lock_guard hold(mutex_);
      if (wrong_results_.size() < 20) {
        wrong_results_.push_back(std::string(kLoadCallNames[call]) + " on " + Robot(robot));
      }
    }
    calls_.fetch_add(1);
  }
  caller_doing_[index].store("done");
  callers_done_.fetch_add(1);
}

// The threads being waited for may sleep on virtual time, which moves only
// while this thread sleeps there too.
void RobotsUnderLoadTest::WaitVirtually(const std::atomic<size_t> &done, size_t count) {
  while (done.load() < count) {
    time_.Sleep(10);
    std::this_thread::yield();
  }
}

std::string RobotsUnderLoadTest::Describe() const {
  std::string text = "seed " + std::to_string(seed_) + " (DISCROBOT_LOAD_SEED), virtual time " +
                     std::to_string(time_.Elapsed()) + " ms, " +
                     std::to_string(core::RunningWorkers()) + " workers counted\n";
  for (size_t i = 0; i < kLoadRobots; ++i) {
    discrobot_sim_robot_state s{};
    discrobot_sim_get_robot_state(sim_, Robot(i), &s);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: its host is %s; robot busy %u, printing %u, pending %u, state '%c', "
                  "flags 0x%02X, last command 0x%02X\n",
                  Robot(i), driver_doing_[i].load(), s.busy, s.printing, s.pending_commands,
                  s.state_letter ? s.state_letter : '?', s.error_flags, s.last_command);
    text += line;
  }
  for (size_t i = 0; i < kCallers; ++i) {
    text += "caller " + std::to_string(i + 1) + ": in " + caller_doing_[i].load() + " on " +
            Robot(caller_robot_[i].load()) + "\n";
  }
  text += "-- the simulator's last trace lines --\n";
  const uint32_t lines = discrobot_sim_trace_count(sim_);
  for (uint32_t i = lines > 40 ? lines - 40 : 0; i < lines; ++i) {
    char line[512];
    discrobot_sim_trace_line(sim_, i, line, sizeof line);
    text += std::string(line) + "\n";
  }
  return text;
}

// Stops the hosts giving jobs (each starts a last one), calls
// Robot_Destroy while those jobs run and the callers go on, then stops the
// callers.
RobotsUnderLoadTest::StopReport RobotsUnderLoadTest::StopEverything(testing::Watchdog &dog,
                                                                    std::vector<std::thread> &drivers,
                                                                    std::vector<std::thread> &callers) {
  // Each host whose robot is idle starts one more job, which returns after
  // its 2 s pause; a host still busy putting its robot right may start its
  // job while Robot_Destroy waits, or find the library gone.
  stop_jobs_.store(true);
  dog.Step("the hosts' last jobs", UINT64_MAX);
  time_.Sleep(2500);
  StopReport report;
  report.running = core::RunningWorkers();
  checking_.store(false);
  // Every worker sees the kill at its next poll, or after its current
  // command's pauses: ten minutes of robot time is far more.
  dog.Step("Robot_Destroy with jobs running", time_.Elapsed() + 10ull * 60 * 1000);
  const uint64_t destroy_began = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  report.destroy_ms = time_.Elapsed() - destroy_began;
  EXPECT_EQ(core::RunningWorkers(), 0) << "Robot_Destroy returned with a worker running";
  EXPECT_FALSE(core::IsInitialized());
  // A host's last job may have waited out a job's every fault loop; an
  // hour of robot time is more than any takes.
  dog.Step("the hosts after Robot_Destroy", time_.Elapsed() + 60ull * 60 * 1000);
  WaitVirtually(drivers_done_, kLoadRobots);
  for (std::thread &t : drivers) t.join();
  EXPECT_EQ(core::RunningWorkers(), 0) << "a job started after Robot_Destroy";

  // The callers go on a little after the library is gone.
  dog.Step("host calls after Robot_Destroy", time_.Elapsed() + 60ull * 60 * 1000);
  const uint64_t calls_at_destroy = calls_.load();
  while (calls_.load() < calls_at_destroy + 100) {
    time_.Sleep(10);
    std::this_thread::yield();
  }
  stop_calls_.store(true);
  WaitVirtually(callers_done_, kCallers);
  for (std::thread &t : callers) t.join();

  return report;
}

// The invariants every run keeps, whatever the faults and the calls did.
void RobotsUnderLoadTest::ExpectNothingLeftBehind(const testing::ProcessResources &before) {
  for (size_t i = 0; i < kLoadRobots; ++i) {
    EXPECT_EQ(discrobot_sim_check_discs(sim_, Robot(i)), DISCROBOT_SIM_OK)
        << Robot(i) << ": a disc was lost or duplicated";
    discrobot_sim_robot_state state{};
    discrobot_sim_get_robot_state(sim_, Robot(i), &state);
    EXPECT_EQ(state.frames_refused, 0u) << Robot(i) << ": the library sent a frame that is none";
  }
  EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u) << "a printer handle was left open";
  EXPECT_EQ(discrobot_sim_open_keys(sim_), 0u) << "a registry key was left open";
  EXPECT_TRUE(lock_order_.Take().empty()) << "a lock was taken out of order";
  {
    std::lock_guard hold(mutex_);
    EXPECT_TRUE(wrong_results_.empty()) << "a call gave a result its header does not allow, first: "
                                        << wrong_results_.front();
  }
  // The library's threads are gone once Robot_Destroy has returned and they
  // have taken their last step; a thread still counted a while later never
  // ended.
  testing::ProcessResources after = testing::MeasureProcess();
  for (int wait = 0; wait < 1000 && after.threads > before.threads; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = testing::MeasureProcess();
  }
  EXPECT_EQ(after.threads, before.threads) << "a thread of the library outlived Robot_Destroy";
}

TEST_F(RobotsUnderLoadTest, JobsOnEightRobotsWithHostCallsThenDestroyMidJob) {
  const uint64_t seconds = testing::EnvNumber("DISCROBOT_LOAD_SECONDS", 2);
  const testing::ProcessResources before = testing::MeasureProcess();
  std::optional<testing::Watchdog> dog;
  dog.emplace(time_.Clock(), [this] { return Describe(); });

  testing::SpinLatch attached(kLoadRobots);
  std::vector<std::thread> drivers;
  for (size_t i = 0; i < kLoadRobots; ++i) drivers.emplace_back([this, i, &attached] { Drive(i, attached); });
  attached.wait();  // time stands still until they take part
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kCallers; ++i) callers.emplace_back([this, i] { Call(i); });

  dog->Step("jobs and host calls", UINT64_MAX);
  // However slow the machine, the robots work for a few minutes of robot
  // time at least.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const uint64_t least = time_.Elapsed() + kLeastLoadMs;
  while (std::chrono::steady_clock::now() < end || time_.Elapsed() < least) {
    time_.Sleep(kPaceMs);
    std::this_thread::sleep_for(kPacePause);
  }

  const StopReport stop = StopEverything(*dog, drivers, callers);
  dog.reset();  // the checks below wait on real time only
  ExpectNothingLeftBehind(before);
  EXPECT_GT(stop.running, 0) << "no job was running when Robot_Destroy was called";
  DriverTally all;
  for (const DriverTally &t : tallies_) {
    all.started += t.started;
    all.refused += t.refused;
    all.clears += t.clears;
    all.cancels += t.cancels;
  }
  EXPECT_GT(all.started, kLoadRobots) << "the robots hardly worked";
  std::printf("seed %llu: %u jobs started, %u refused, %u errors cleared, %u jobs cancelled, "
              "%llu host calls, %llu ms of robot time; Robot_Destroy met %d jobs and took %llu ms\n",
              static_cast<unsigned long long>(seed_), all.started, all.refused, all.clears, all.cancels,
              static_cast<unsigned long long>(calls_.load()),
              static_cast<unsigned long long>(time_.Elapsed()), stop.running,
              static_cast<unsigned long long>(stop.destroy_ms));
  if (HasFailure()) std::printf("%s", Describe().c_str());
}

}  // namespace
}  // namespace discrobot
