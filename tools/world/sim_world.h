// The simulated world: the simulator with the scenario's robots, on a
// virtual clock (or on real time), the robots kept between commands in the
// state file, and the pace of robot time against real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "world/scenario.h"
#include "world/state_file.h"
#include "world/world.h"

namespace cli {

// The machine's local date and time now, as the clock port gives it.
discrobot_local_time LocalNow();

struct SimWorldSettings {
  std::string scenario_file;  // empty: the built-in scenario
  bool realtime = false;      // the simulator on real time, not on a virtual clock
  std::string sim_registry;   // keeps the simulated Windows registry in this file
  std::string state_file;     // empty: the user's own for the scenario (none for a contained run)
  bool own_state_file = true; // the user's default file may be used
  bool reset = false;         // start afresh from the scenario
  // When another command holds the state, start from the state it last
  // wrote and keep nothing, instead of failing.
  bool beside_holder = false;
  // Start from the state as it was last written and keep nothing, whether
  // another command holds it or not: the lock is never taken (a watch
  // that follows the holder's steps).
  bool reader = false;
  // The holder writes the state after every step of its run (Checkpoint),
  // for the commands beside it; and notes its command line for them.
  bool checkpoints = true;
  std::string command_line;
  // Jobs may be followed by the clock's alarm (see MakeJobAlarm).
  bool job_alarms = true;
  uint32_t start_tick = 1000;  // of the virtual clock
  // Ends a pacing wait early (Ctrl-C).
  std::function<bool()> interrupted;
};

// A command that keeps its robots but found none kept for its scenario:
// it starts a fresh simulated world.
struct FreshStart {
  enum class Why {
    kNoneKept,  // no robots were kept in the file yet
    kChanged,   // the scenario has changed since its robots were kept
    kOther,     // the file holds another scenario's robots, which this command's replace
  };
  Why why = Why::kNoneKept;
  std::string other;       // kChanged, kOther: the scenario the kept robots grew from
  std::string state_file;  // where this command keeps its robots
};

class SimWorld final : public World {
 public:
  // Makes the simulator, loads the scenario and the saved robots, and
  // installs it as the spooler and registry. Throws a Failure (kExitSetup).
  SimWorld(const SimWorldSettings &settings, std::span<const ScenarioSection> sections);
  ~SimWorld() override;
  SimWorld(const SimWorld &) = delete;
  SimWorld &operator=(const SimWorld &) = delete;

  discrobot_sim *sim() const { return sim_; }
  bool virtual_time() const { return clock_ != nullptr; }
  // The clock the host and the library run on: the virtual one, or none
  // (the system's) on real time.
  const discrobot_clock_port *clock_port() const { return clock_ ? &clock_port_ : nullptr; }
  const Scenario &scenario() const { return scenario_; }
  // The calling thread takes part in the virtual clock's time (a thread of
  // the host's own beside the one that made the world), or stops taking
  // part; nothing on real time.
  void Attach() const;
  void Detach() const;
  // The lock of the simulated robots' state this run holds; null for none.
  const platform::FileLock *StateLock() const { return state_ && state_->locked() ? &state_->lock() : nullptr; }
  // A process that carries the run on (a background job) notes itself as
  // the state's holder.
  void TakeStateOver() const;
  // A process forked to carry on a job leaves the state to that process.
  void LeaveStateToOthers() { save_state_ = false; }
  // The file the simulated robots are kept in; empty for none.
  std::string StatePath() const { return state_ ? state_->path() : std::string(); }
  // Beside the command that holds the state (or a reader): that command's
  // note as it was when this run read the state; none when this run holds
  // it, or keeps no state.
  const std::optional<HolderNote> &holder() const { return holder_; }
  // The holder's note as it is now (a process of 0 when none is noted).
  HolderNote ReadHolder() const { return state_ ? state_->ReadHolder() : HolderNote{}; }
  // After a step of the run (a job followed to its end, a disc's step of a
  // publishing run): the robots are written to the state file whole, as
  // at the end, and the lock's note names the step, for the commands
  // beside. From any thread; nothing when this run keeps no state. A state
  // that could not be written is written at the next step, or at the end.
  // Writing takes at most a twentieth of the run's real time: a state so
  // large that writing it after every step would take more (a robot of
  // 100,000 discs on virtual time as fast as it goes) is written once
  // twenty times the last write's time has passed, at the first step or
  // wait after that (CheckpointIfDue).
  void Checkpoint(const std::string &step);
  void CheckpointIfDue();
  void SetSpeed(double speed, std::chrono::steady_clock::time_point real_start);
  double speed() const { return speed_; }
  // Nothing here reads the simulator's history of jobs and commands, which
  // it would otherwise keep for the whole run.
  void ForgetHistory();
  // The robots finish what they were doing, then are kept in the state
  // file, once: when the library has stopped, or before a command tells
  // how it ended. The reason when they could not be.
  std::optional<std::string> Keep(const std::vector<std::string> &robots);
  // Whether this command starts a fresh world, and why; none when it goes
  // on with the robots of earlier commands, starts afresh as asked
  // (--sim-reset), or keeps nothing.
  const std::optional<FreshStart> &fresh() const { return fresh_; }

  bool KnowsDiscs() const override { return true; }
  DiscMap Discs(const std::string &robot) const override;
  std::vector<uint32_t> DiscsAt(const std::string &robot, uint32_t place) const override;
  uint32_t LastDiscAt(const std::string &robot, uint32_t place) const override;
  std::optional<uint32_t> CountAt(const std::string &robot, uint32_t place) const override;
  std::optional<bool> AllAccounted(const std::string &robot) const override;
  void Settle(const std::string &robot) override;
  void Pace(uint64_t now_ms) override;
  // On virtual time that runs as fast as it can: an alarm of the clock,
  // whose looks wake nobody until it is rung.
  std::unique_ptr<JobAlarm> MakeJobAlarm() const override;
  // Kept in the state file, with the robots they were set for.
  const KeptOptions &Options() const override { return options_; }
  std::string KeepsOptions() const override;
  void KeepKiosk(const std::string &robot, bool on) override;

 private:
  bool ResumeState();
  std::optional<std::string> SaveState();
  void TearDown();
  void WriteCheckpoint(const std::string &step);  // under checkpoint_mutex_
  HolderNote Note(const std::string &step) const;

  SimWorldSettings settings_;
  Scenario scenario_;
  discrobot_vclock *clock_ = nullptr;
  discrobot_clock_port clock_port_{};
  discrobot_sim *sim_ = nullptr;
  std::unique_ptr<StateFile> state_;
  bool save_state_ = false;
  bool ready_ = false;
  bool kept_ = false;
  KeptOptions options_;
  std::optional<FreshStart> fresh_;
  double speed_ = 0;
  std::chrono::steady_clock::time_point real_start_;
  std::optional<HolderNote> holder_;
  // The steps' writes of the state (Checkpoint).
  std::mutex checkpoint_mutex_;
  std::atomic<bool> checkpoint_due_{false};  // a step's write is held back
  std::string due_step_;
  std::chrono::steady_clock::time_point next_checkpoint_;
  uint64_t saves_ = 0;
};

}  // namespace cli
