// One run of the command line: the robots (real, or simulated on virtual or
// real time), the library set up on them, the observer over its ports, the
// trace, and the clock every wait of the host goes through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "host/observer.h"
#include "host/session_options.h"
#include "world/state_file.h"

namespace cli {


// Set by the interrupt handler (a signal handler, or the console's handler
// thread on Windows); the host's loops look at it.
extern std::atomic<int> g_interrupted;
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");
// Ctrl-C, or the session in force past its robot-time limit.
bool Interrupted();

// Discs of a simulated robot: where each one is (disc number -> location).
using DiscMap = std::map<uint32_t, uint32_t>;

class Session {
 public:
  // beside_holder: when another command holds the simulated robots' state,
  // this one starts from the state that command last wrote and keeps
  // nothing (cancel, which stops that command's job), instead of failing.
  Session(const GlobalOptions &options, const HostOptions &host, bool beside_holder = false);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool simulated() const { return sim_ != nullptr; }
  bool virtual_time() const { return clock_ != nullptr; }
  bool json() const { return options_.json; }
  bool terminal() const { return host_.terminal; }
  const HostOptions &host() const { return host_; }
  // On virtual time, whether the run went past its robot-time limit.
  bool OutOfTime() const;
  discrobot_sim *sim() const { return sim_; }
  Observer &observer() { return *observer_; }
  const std::vector<std::string> &robots() const { return robots_; }
  // The scenario's own settings for the command line ("publish": {...}).
  const nlohmann::json &scenario_settings() const { return settings_; }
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
  // On virtual time with a speed set, holds the host back in real time so
  // that robot time runs at that speed; returns at once when interrupted.
  void Pace();
  void SetSpeed(double speed) { speed_ = speed; }
  double speed() const { return speed_; }

  // A process forked to carry on a job leaves the trace and the simulated
  // robots' state to that process, which notes itself as their holder.
  void LeaveTraceToOthers();
  void TakeStateOver() const;
  // The lock of the simulated robots' state this run holds; null for none.
  const platform::FileLock *StateLock() const { return state_ && state_->locked() ? &state_->lock() : nullptr; }

  // Ends the session: the library stopped, then the trace and the simulated
  // robots' state written. The reason when the state could not be kept.
  std::optional<std::string> Close();

  DiscMap Discs(const std::string &robot) const;  // empty without the simulator
  // Waits (bounded) until a simulated robot has finished what it was doing.
  void SettleSim(const std::string &robot);

 private:
  void SetUpSimulator();
  bool ResumeSimState(const std::string &scenario_id);
  std::optional<std::string> SaveSimState();
  void Enumerate();
  void Start();
  void TearDown();

  GlobalOptions options_;
  HostOptions host_;
  double speed_ = 0;
  discrobot_vclock *clock_ = nullptr;
  discrobot_sim *sim_ = nullptr;
  discrobot_clock_port clock_port_{};
  uint32_t start_tick_ = 0;
  std::chrono::steady_clock::time_point real_start_;
  std::unique_ptr<Observer> observer_;
  std::vector<std::string> robots_;
  nlohmann::json settings_ = nlohmann::json::object();
  std::vector<std::string> kiosk_robots_;
  bool initialised_ = false;
  std::string scenario_name_;
  // The simulated robots kept between commands: the state file, whether
  // this run writes it at its end, and which scenario the state grew from.
  bool beside_holder_ = false;
  std::unique_ptr<StateFile> state_;
  bool save_state_ = false;
  bool sim_ready_ = false;
  std::string scenario_id_;
  std::optional<std::string> save_error_;
};

}  // namespace cli
