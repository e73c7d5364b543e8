// The run's timeline in the Chrome trace-event format, for any trace viewer:
// one process per robot, with a track each for the host's jobs, the commands
// sent, the status polls, the recoveries, and the robot's state, arm and
// trays as slices between their changes.
//
// The events go to the file as they come (a run of thousands of discs would
// not fit in memory otherwise): what is held is the robots seen and the
// value each level track is at.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

enum class Track : int {
  kJob = 1,
  kCommands,
  kPolls,
  kRecoveries,
  kRobotState,
  kArm,
  kPrinterTray,
  kRecorderTray,
};

class Trace {
 public:
  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Starts the file (emptied first); false when it cannot be written, with
  // the system's words for why in *why. Until then, and after Close or
  // LeaveToOthers, events are not kept.
  bool Open(const std::string &path, std::string *why = nullptr);
  // Whether events are recorded: callers skip building them otherwise.
  bool on() const { return on_.load(std::memory_order_relaxed); }

  // Times are milliseconds since the session began.
  void Instant(const std::string &robot, Track track, const std::string &name,
               const std::string &category, uint64_t ms, nlohmann::json args = nullptr);
  void Slice(const std::string &robot, Track track, const std::string &name,
             const std::string &category, uint64_t start_ms, uint64_t end_ms,
             nlohmann::json args = nullptr);
  // A value that holds until it changes: a new value closes the slice of
  // the one before.
  void Level(const std::string &robot, Track track, const std::string &value, uint64_t ms);
  // Closes the open levels at end_ms and ends the file; false when some of
  // it could not be written.
  bool Close(uint64_t end_ms);
  // After a fork, in the process that does not carry the run on: the file
  // is the other one's, this one writes nothing more to it.
  void LeaveToOthers();

  // For a signal handler ending the process at once: ends the file after
  // the last whole event written, so that it stays valid JSON. Only
  // async-signal-safe calls.
  static void EndInHaste();

 private:
  int Pid(const std::string &robot);     // under mutex_
  void Add(const nlohmann::json &event);  // under mutex_
  void Stop();                           // under mutex_
  bool CloseLocked(uint64_t end_ms);     // under mutex_

  mutable std::mutex mutex_;
  std::atomic<bool> on_{false};
  int fd_ = -1;
  bool wrote_event_ = false;  // a comma goes before the next one
  bool failed_ = false;       // a write failed: the file is incomplete
  uint64_t last_ms_ = 0;      // the latest time of an event
  std::string line_;          // the event being written
  std::map<std::string, int> pids_;
  struct Held {
    std::string value;
    uint64_t since_ms;
  };
  std::map<std::pair<int, int>, Held> levels_;
};

}  // namespace cli
