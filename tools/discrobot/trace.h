// The run's timeline in the Chrome trace-event format, for any trace viewer:
// one process per robot, with a track each for the host's jobs, the commands
// sent, the status polls, the recoveries, and the robot's state, arm and
// trays as slices between their changes.
#pragma once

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
  // Times are milliseconds since the session began.
  void Instant(const std::string &robot, Track track, const std::string &name,
               const std::string &category, uint64_t ms, nlohmann::json args = nullptr);
  void Slice(const std::string &robot, Track track, const std::string &name,
             const std::string &category, uint64_t start_ms, uint64_t end_ms,
             nlohmann::json args = nullptr);
  // A value that holds until it changes: a new value closes the slice of
  // the one before.
  void Level(const std::string &robot, Track track, const std::string &value, uint64_t ms);
  size_t EventCount() const;
  // Closes the open levels at end_ms and writes the whole trace.
  bool Write(const std::string &path, uint64_t end_ms);

 private:
  int Pid(const std::string &robot);  // under mutex_
  void Add(nlohmann::json event);     // under mutex_

  mutable std::mutex mutex_;
  nlohmann::json events_ = nlohmann::json::array();
  std::map<std::string, int> pids_;
  struct Open {
    std::string value;
    uint64_t since_ms;
  };
  std::map<std::pair<int, int>, Open> levels_;
};

}  // namespace cli
