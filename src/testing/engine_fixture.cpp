/*
 * Records the host's tray callback and combines it with the simulator's command history, so tests
 * can check what the engine did and when. The callback runs on a worker's thread and writes to one
 * process-wide recorder under its mutex; the test reads copies through TrayCalls and Timeline.
 * SetUp points the recorder at the test's simulator before it installs the callback, and TearDown
 * clears it after the library has stopped. The waits poll on virtual time.
 */
#include "testing/engine_fixture.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/state.h"
#include "protocol/commands.h"
#include "registry/registry.h"

namespace discrobot::testing {
namespace {

// The host's callback is a plain function, so what it records lives here,
// for the one test that runs at a time.
struct TrayRecorder {
  // Guards the three fields below, which the test's thread and the worker's thread both use.
  std::mutex mutex;
  discrobot_sim *sim = nullptr;
  std::vector<TrayCall> calls;
  TrayAction action;
};

TrayRecorder &Recorder() {
  static TrayRecorder recorder;
  return recorder;
}

void DISCROBOT_CALL RecordingTrayCallback(const char *robot, uint32_t zero1, uint32_t zero2,
                                          uint32_t close_flag) {
  TrayRecorder &r = Recorder();
  TrayCall call;
  TrayAction action;
  int index = 0;
  {
    // The lock covers just the bookkeeping: index is the size before the push, so it matches this
    // call's place in the list, and action is copied out to be run later.
    std::lock_guard hold(r.mutex);
    call = {robot ? robot : "(null)", close_flag, discrobot_sim_elapsed(r.sim),
            discrobot_sim_command_count(r.sim, robot)};
    index = static_cast<int>(r.calls.size());
    r.calls.push_back(call);
    action = r.action;
  }
  // This and the action run with the mutex released. An action that calls TrayCalls or OnTrayCall
  // takes the same mutex, which is not recursive, so holding it here would deadlock.
  discrobot_sim_open_close_callback(robot, zero1, zero2, close_flag);
  if (action) action(call, index);
}

}  // namespace

int CountOf(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void EngineTest::SetUp() {
  SimTest::SetUp();
  {
    // The recorder outlives the tests, so calls and the action left by an earlier test are dropped
    // before this test's callback can run.
    TrayRecorder &r = Recorder();
    std::lock_guard hold(r.mutex);
    r.sim = sim_;
    r.calls.clear();
    r.action = nullptr;
  }
  Robot_SetOpenCloseFunction(RecordingTrayCallback);
}

void EngineTest::TearDown() {
  // This has to come first: a worker still running could enter the callback, which uses the
  // simulator pointer that is cleared below.
  SimTest::TearDown();  // Robot_Destroy stops and waits for every worker
  EXPECT_EQ(core::RunningWorkers(), 0) << "a worker was left running";
  EXPECT_FALSE(core::KillThreadEvent().IsSet());
  TrayRecorder &r = Recorder();
  std::lock_guard hold(r.mutex);
  r.action = nullptr;
  r.sim = nullptr;
}

void EngineTest::AddDiscoveredRobot(const char *queue, uint32_t model,
                                    const std::function<void(discrobot_sim_robot_config &)> &adjust) {
  AddRobot(queue, model, adjust);
  const std::vector<std::string> found = Discover();
  ASSERT_NE(std::find(found.begin(), found.end(), queue), found.end()) << queue;
  TakeLog();
}

RobotContext EngineTest::Context(const char *robot) {
  RobotContext copy{};
  EXPECT_TRUE(LookupRobotContext(robot, &copy, nullptr)) << robot;
  return copy;
}

void EngineTest::SignalCancel(const char *robot) {
  const RobotContext copy = Context(robot);
  ASSERT_TRUE(copy.hCancelCmdEvent);
  // The context is a copy, but its handle refers to the same event as the registry's, so the
  // worker sees this signal.
  copy.hCancelCmdEvent->Set();
}

bool EngineTest::SleepUntil(const std::function<bool()> &pred, uint64_t limit_ms) {
  const uint64_t start = time_.Elapsed();
  // The predicate is tested before the limit, so a condition that already holds succeeds even with
  // a limit of 0. With a limit of 25 the checks come at 0, 10, 20 and 30 ms, and the last one
  // gives up.
  while (!pred()) {
    if (time_.Elapsed() - start >= limit_ms) return false;
    time_.Sleep(10);
  }
  return true;
}

bool EngineTest::WaitForJobEnd(const char *robot, uint64_t limit_ms) {
  return SleepUntil(
      [&] {
        RobotContext copy{};
        // A robot that can no longer be looked up counts as ended; otherwise the wait would run to
        // its limit.
        return !LookupRobotContext(robot, &copy, nullptr) || copy.fJobRunning == 0;
      },
      limit_ms);
}

bool EngineTest::WaitForNoWorker(uint64_t limit_ms) {
  return SleepUntil([] { return !core::IsWorkerRunning(); }, limit_ms);
}

std::vector<TrayCall> EngineTest::TrayCalls() {
  TrayRecorder &r = Recorder();
  std::lock_guard hold(r.mutex);
  return r.calls;
}

void EngineTest::OnTrayCall(TrayAction action) {
  TrayRecorder &r = Recorder();
  std::lock_guard hold(r.mutex);
  r.action = std::move(action);
}

std::vector<std::string> EngineTest::Timeline(const char *robot) {
  const std::vector<int> commands = Commands(robot);
  std::vector<std::string> timeline;
  size_t next = 0;
  // Appends the commands not yet listed until count of them are in the timeline; next carries over
  // between calls, so none is listed twice. If the first tray call has commands_before 2 and the
  // next has 5, the result is two commands, a tray entry, three commands, a tray entry.
  auto commands_up_to = [&](size_t count) {
    for (; next < count && next < commands.size(); ++next) {
      timeline.emplace_back(CommandNameOf(static_cast<uint32_t>(commands[next])).data());
    }
  };
  for (const TrayCall &call : TrayCalls()) {
    if (call.robot != robot) continue;
    commands_up_to(call.commands_before);
    timeline.emplace_back(call.close_flag ? "close" : "open");
  }
  commands_up_to(commands.size());
  return timeline;
}

std::vector<uint32_t> EngineTest::CommandTimes(const char *robot) {
  std::vector<uint32_t> times;
  const uint32_t count = discrobot_sim_command_count(sim_, robot);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t frame[8] = {};
    uint32_t at = 0;
    discrobot_sim_get_command(sim_, robot, i, frame, &at);
    times.push_back(at);
  }
  return times;
}

uint32_t EngineTest::DiscLocation(const char *robot, uint32_t disc) {
  uint32_t location = DISCROBOT_SIM_LOC_NONE;
  EXPECT_EQ(discrobot_sim_disc_location(sim_, robot, disc, &location), DISCROBOT_SIM_OK);
  return location;
}

std::vector<uint32_t> EngineTest::DiscsAt(const char *robot, uint32_t location) {
  std::vector<uint32_t> ids(64);
  uint32_t count = 0;
  EXPECT_EQ(discrobot_sim_discs_at(sim_, robot, location, ids.data(),
                                   static_cast<uint32_t>(ids.size()), &count),
            DISCROBOT_SIM_OK);
  // count can exceed the buffer, as it reports the discs there and not the ids written. With 3
  // discs the list shrinks to 3; with 70 it stays at the 64 that had room.
  ids.resize(count < ids.size() ? count : ids.size());
  return ids;
}

void EngineTest::ExpectDiscsConserved(const char *robot) {
  EXPECT_EQ(discrobot_sim_check_discs(sim_, robot), DISCROBOT_SIM_OK) << robot;
}

#if defined(__linux__)
ThreadCreationFails::ThreadCreationFails() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) std::abort();
  // The current default is kept before it is replaced, as the destructor has no other way to know
  // it. When two of these objects nest, undoing them in reverse order brings back the first value.
  pthread_attr_getstacksize(&attr, &old_stack_size_);
  pthread_attr_destroy(&attr);
  pthread_attr_init(&attr);
  // 2^50 bytes is 1 PiB, so mapping a stack of the default size fails and so does thread creation.
  // A thread created with an explicit stack size is not affected.
  pthread_attr_setstacksize(&attr, size_t{1} << 50);
  if (pthread_setattr_default_np(&attr) != 0) std::abort();
  pthread_attr_destroy(&attr);
}

ThreadCreationFails::~ThreadCreationFails() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, old_stack_size_);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}
#else
ThreadCreationFails::ThreadCreationFails() {}
ThreadCreationFails::~ThreadCreationFails() {}
#endif

bool ThreadCreationFails::Supported() {
#if defined(__linux__)
  return true;
#else
  return false;
#endif
}

}  // namespace discrobot::testing
