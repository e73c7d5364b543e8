// One run of the command line's library session: the robots' world (the
// simulator, or the machine's own spooler), the library set up on it, the
// observer over its ports, the trace, and the clock every wait of the host
// goes through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "host/discovery.h"
#include "host/elapsed.h"
#include "host/job_notes.h"
#include "host/observer.h"
#include "host/records.h"
#include "host/session_options.h"
#include "world/sim_world.h"
#include "world/world.h"

namespace cli {


// Set by the interrupt handler (a signal handler, or the console's handler
// thread on Windows) to the first interrupt's kind (platform::Interrupt);
// 0 until one comes. The host's loops look at it.
extern std::atomic<int> g_interrupted;
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");
// Ctrl-C, or the session in force past its robot-time limit.
bool Interrupted();
// What interrupted the command, as its lines say it: "Ctrl-C", "SIGTERM",
// "Ctrl-Break", "its robot-time limit"; empty when nothing did.
std::string InterruptCause();
// The exit status of a command that ended with `status`: an interrupted
// one (130) that SIGTERM stopped ends with 143, 128 + its number, as the
// shell tells a process that signal ended.
int ExitStatusFor(int status);
// Takes SIGINT and SIGTERM over for the process: the first cancels the
// run's job through the library, a second ends the process at once.
void InstallInterruptHandler();
// Whether the interrupt came from another process (discrobot cancel), not
// from Ctrl-C.
bool CancelledFromElsewhere();

class Session {
 public:
  // beside_holder: when another command holds the simulated robots' state,
  // this one starts from the state that command last wrote and keeps
  // nothing (cancel, which stops that command's job), instead of failing.
  // sections: the scenario keys the commands own, checked by each.
  Session(const GlobalOptions &options, const HostOptions &host, bool beside_holder = false,
          std::span<const ScenarioSection> sections = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool simulated() const { return sim_world_ != nullptr; }
  bool virtual_time() const { return sim_world_ && sim_world_->virtual_time(); }
  bool json() const { return options_.json; }
  bool terminal() const { return host_.terminal; }
  const HostOptions &host() const { return host_; }
  // On virtual time, whether the run went past its robot-time limit.
  bool OutOfTime() const;
  discrobot_sim *sim() const { return sim_world_ ? sim_world_->sim() : nullptr; }
  World &world() { return *world_; }
  const World &world() const { return *world_; }
  Observer &observer() { return *observer_; }
  const std::vector<std::string> &robots() const { return robots_; }
  // The queues whose driver the library took for a robot's and that gave
  // it no valid status: left out of robots().
  const std::vector<record::SilentQueue> &silent_queues() const { return silent_; }
  // "no robot found on X", with the queues that did not answer.
  std::string NoRobotFound() const;
  // A section of the scenario that a command owns ("publish"); an empty
  // object when the scenario has none (or there is no scenario).
  const nlohmann::json &scenario_section(const std::string &name) const;
  std::string where() const;  // "the built-in simulator", "simulator scenario X", "this machine"

  // The robot a user named: its exact queue name, its number in the list
  // (digits without a leading zero), or a unique part of its name (case
  // ignored); none needed when there is only one. Throws a Failure
  // otherwise.
  std::string Resolve(const std::string &name) const;

  // Milliseconds since the session began, on the clock in force.
  uint64_t NowMs() const;
  // Waits ms on the clock in force (virtual or real), then keeps the pace.
  void Sleep(uint32_t ms);
  // An alarm to follow a job by, or null where the host looks at it every
  // period (see World::MakeJobAlarm).
  std::unique_ptr<JobAlarm> MakeJobAlarm() const { return world_->MakeJobAlarm(); }
  // Waits period_ms up to `most` times, until the alarm rings (a null one:
  // one period), then keeps the pace; the periods waited.
  uint32_t WaitOn(JobAlarm *alarm, uint32_t period_ms, uint32_t most);
  // On virtual time with a speed set, holds the host back in real time so
  // that robot time runs at that speed; returns at once when interrupted.
  void Pace();
  void SetSpeed(double speed);
  double speed() const { return sim_world_ ? sim_world_->speed() : 0; }

  // A process forked to carry on a job leaves the trace and the simulated
  // robots' state to that process, which notes itself as their holder.
  void LeaveTraceToOthers();
  void TakeStateOver() const;
  // The lock of the simulated robots' state this run holds; null for none.
  const platform::FileLock *StateLock() const { return sim_world_ ? sim_world_->StateLock() : nullptr; }
  // The simulated robots' state file, absolute; empty for none (real robots,
  // a contained run without one).
  std::string StatePath() const;

  // ---- Beside the command that holds the simulated robots

  // Run beside that command (beside_holder, or Reopen): its note as this
  // run found it; none when this run holds the state itself.
  const std::optional<HolderNote> &holder() const;
  // The holder's note now (process 0: none).
  HolderNote ReadHolder() const { return sim_world_ ? sim_world_->ReadHolder() : HolderNote{}; }
  // Sets the session up afresh on the state as it was last written, never
  // taking its lock: a watch beside the holder follows its steps so.
  void Reopen();

  // ---- The host's own steps

  // A step of the run ended (a job followed, a disc's step): the holder
  // writes the state for the commands beside (SimWorld::Checkpoint).
  void StepDone(const std::string &step);
  // This process's job on a robot, noted in the runtime folder (as a
  // background job, or a command's own) so that discrobot cancel in
  // another terminal reaches it and discrobot jobs lists it; the note goes
  // when the session closes. Once per robot: a command's first job on it
  // notes it by itself. Nothing in a contained run.
  JobNote NoteJob(const std::string &robot, const std::string &job, bool background);
  // Done once the session has closed (the robots kept, the lock let go),
  // the last registered first; given why the robots could not be kept.
  void AtClose(std::function<void(const std::optional<std::string> &lost)> action);

  // Ends the session: the library stopped, then the trace and the simulated
  // robots' state written. The reason when the state could not be kept.
  std::optional<std::string> Close();
  // Keeps the simulated robots now, as they are once they have finished
  // what they were doing, before a command tells that it is done: its end
  // is told with what became of them. Nothing is written again at Close.
  // The reason when they could not be kept.
  std::optional<std::string> KeepState();
  // Whether the command starts a fresh simulated world (SimWorld::fresh),
  // to be told before anything else.
  std::optional<record::FreshWorld> FreshWorld() const;

  // Sets a robot's kiosk mode in the library, and keeps it for the
  // commands after this one (World::KeepKiosk), which set it again once
  // they have found the robot. A Failure when the library refuses.
  void SetKiosk(const std::string &robot, bool on);

  // A thread of the host's own, beside the one that made the session (a
  // second publishing run, say), takes part in the session's clock for as
  // long as this lives: on virtual time a thread that waits outside the
  // clock would stop time for everyone.
  class ClockThread {
   public:
    explicit ClockThread(const Session &session) : world_(session.sim_world_.get()) {
      if (world_) world_->Attach();
    }
    ~ClockThread() {
      if (world_) world_->Detach();
    }
    ClockThread(const ClockThread &) = delete;
    ClockThread &operator=(const ClockThread &) = delete;

   private:
    const SimWorld *world_;
  };

  DiscMap Discs(const std::string &robot) const { return world_->Discs(robot); }
  // Waits (bounded) until a simulated robot has finished what it was doing.
  void SettleSim(const std::string &robot) { world_->Settle(robot); }

 private:
  void Enumerate(const std::vector<std::string> &kiosk_robots);
  void Open(bool beside_holder, bool reader);
  void Start(const std::vector<std::string> &kiosk_robots);
  void CloseWorld();
  void TearDown();

  GlobalOptions options_;
  HostOptions host_;
  std::vector<ScenarioSection> sections_;
  std::mutex jobs_mutex_;
  struct NotedJob {
    JobNote note;
    std::string file;  // empty: it could not be written
  };
  std::map<std::string, NotedJob> job_notes_;  // by robot
  std::vector<std::function<void(const std::optional<std::string> &)>> at_close_;
  std::unique_ptr<SimWorld> sim_world_;  // the world, when it is simulated
  std::unique_ptr<World> real_world_;    // the world otherwise
  World *world_ = nullptr;
  discrobot_clock_port clock_port_{};
  std::unique_ptr<Elapsed> elapsed_;  // robot time since the session began
  std::chrono::steady_clock::time_point real_start_;
  std::unique_ptr<Observer> observer_;
  std::vector<std::string> robots_;
  std::vector<record::SilentQueue> silent_;
  std::unique_ptr<DiscoveryWatch> discovery_;
  bool initialised_ = false;
  std::optional<std::string> save_error_;
};

}  // namespace cli
