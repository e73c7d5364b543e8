// Test support for the job engine: robots on the simulator with the host's
// recorder-tray callback installed and recorded, waits for jobs on virtual
// time, what went over the wire in order, and where the discs are.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "registry/context.h"
#include "testing/sim_library_fixture.h"

namespace discrobot::testing {

// Longer than any job of the movement operations takes, faults included.
inline constexpr uint64_t kJobLimitMs = 30ull * 60 * 1000;

// How often line occurs in lines.
int CountOf(const std::vector<std::string> &lines, const std::string &line);

// One call of the host's recorder-tray callback.
struct TrayCall {
  std::string robot;
  uint32_t close_flag;
  uint64_t at_ms;            // virtual time of the call
  uint32_t commands_before;  // commands the robot had received by then
};
using TrayAction = std::function<void(const TrayCall &call, int index)>;

class EngineTest : public SimTest {
 protected:

  void SetUp() override;
  void TearDown() override;

  // Adds a robot and runs discovery again, which must find it; the log
  // starts empty.
  void AddDiscoveredRobot(const char *queue, uint32_t model = DISCROBOT_SIM_MODEL_QUILLON_PRO,
                          const std::function<void(discrobot_sim_robot_config &)> &adjust = nullptr);

  RobotContext Context(const char *robot);
  // The robot's cancel event, as Robot_SystemAction would signal it.
  void SignalCancel(const char *robot);

  // Sleeps on virtual time until the robot's job has ended (its worker gone),
  // at most limit_ms; true when it ended.
  bool WaitForJobEnd(const char *robot, uint64_t limit_ms = kJobLimitMs);
  // Until no worker of the library runs.
  bool WaitForNoWorker(uint64_t limit_ms = kJobLimitMs);
  // Sleeps until pred holds, checking every 10 ms, at most limit_ms.
  bool SleepUntil(const std::function<bool()> &pred, uint64_t limit_ms = kJobLimitMs);

  // The callback's calls so far, in order.
  std::vector<TrayCall> TrayCalls();
  // Runs action on the worker's thread inside every later callback call
  // (after the simulated tray was told), with the call's index from 0.
  void OnTrayCall(TrayAction action);

  // The robot's commands and tray calls in the order they happened, as
  // command names and "open" / "close".
  std::vector<std::string> Timeline(const char *robot);
  // Virtual ms (since the simulator was made) each command was received.
  std::vector<uint32_t> CommandTimes(const char *robot);

  uint32_t DiscLocation(const char *robot, uint32_t disc);
  std::vector<uint32_t> DiscsAt(const char *robot, uint32_t location);
  // Every disc in exactly one place.
  void ExpectDiscsConserved(const char *robot);
};

// While one lives, no new thread can be created in this process (the
// default stack size is made larger than any address space).
class ThreadCreationFails {
 public:
  ThreadCreationFails();
  ~ThreadCreationFails();
  ThreadCreationFails(const ThreadCreationFails &) = delete;
  ThreadCreationFails &operator=(const ThreadCreationFails &) = delete;
  // Whether this platform can make thread creation fail.
  static bool Supported();

 private:
  size_t old_stack_size_ = 0;
};

}  // namespace discrobot::testing
