/*
 * Gathers a timeline of robot activity in memory as Chrome trace events and writes it out as one
 * JSON file. Instant and Slice add finished events, while Level keeps one open value per robot and
 * track and turns it into a slice when the value changes. Write closes the values still open, so
 * it belongs at the end of the run. Pid and Add take no lock themselves and count on their caller
 * holding the mutex.
 */
#include "trace.h"

#include "output.h"

#include <fstream>

namespace cli {
namespace {

const char *TrackName(int track) {
  switch (static_cast<Track>(track)) {
    case Track::kJob: return "host: jobs and phases";
    case Track::kCommands: return "commands sent";
    case Track::kPolls: return "status polls";
    case Track::kRecoveries: return "recoveries and errors";
    case Track::kRobotState: return "robot state";
    case Track::kArm: return "arm";
    case Track::kPrinterTray: return "printer tray";
    case Track::kRecorderTray: return "recorder tray";
  }
  return "other";
}

// Microseconds, as the format counts them.
uint64_t Us(uint64_t ms) { return ms * 1000; }

}  // namespace

// Numbers robots from 1 in order of first use, with an empty name standing for the host. The first
// use also adds the events that name the process and its tracks. The loop reaches only the numbers
// from kJob to kRecorderTray; a track outside them would get no name or sort index.
int Trace::Pid(const std::string &robot) {
  const std::string name = robot.empty() ? "host" : robot;
  auto it = pids_.find(name);
  if (it != pids_.end()) return it->second;
  const int pid = static_cast<int>(pids_.size()) + 1;
  pids_[name] = pid;
  events_.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"args", {{"name", name}}}});
  for (int track = static_cast<int>(Track::kJob); track <= static_cast<int>(Track::kRecorderTray);
       ++track) {
    events_.push_back({{"name", "thread_name"},
                       {"ph", "M"},
                       {"pid", pid},
                       {"tid", track},
                       {"args", {{"name", TrackName(track)}}}});
    events_.push_back({{"name", "thread_sort_index"},
                       {"ph", "M"},
                       {"pid", pid},
                       {"tid", track},
                       {"args", {{"sort_index", track}}}});
  }
  return pid;
}

void Trace::Add(nlohmann::json event) { events_.push_back(std::move(event)); }

void Trace::Instant(const std::string &robot, Track track, const std::string &name,
                    const std::string &category, uint64_t ms, nlohmann::json args) {
  std::lock_guard hold(mutex_);
  nlohmann::json e = {{"name", name}, {"cat", category}, {"ph", "i"}, {"s", "t"},
                      {"ts", Us(ms)}, {"pid", Pid(robot)}, {"tid", static_cast<int>(track)}};
  if (!args.is_null()) e["args"] = std::move(args);
  Add(std::move(e));
}

void Trace::Slice(const std::string &robot, Track track, const std::string &name,
                  const std::string &category, uint64_t start_ms, uint64_t end_ms,
                  nlohmann::json args) {
  std::lock_guard hold(mutex_);
  // An end before the start gives length 0, where the unsigned subtraction would wrap to a huge
  // one.
  nlohmann::json e = {{"name", name},
                      {"cat", category},
                      {"ph", "X"},
                      {"ts", Us(start_ms)},
                      {"dur", Us(end_ms >= start_ms ? end_ms - start_ms : 0)},
                      {"pid", Pid(robot)},
                      {"tid", static_cast<int>(track)}};
  if (!args.is_null()) e["args"] = std::move(args);
  Add(std::move(e));
}

// With idle at 1000, idle at 1500 and busy at 3000, the second call changes nothing, and the third
// adds an idle slice from 1000 lasting 2000 ms and leaves busy open from 3000.
void Trace::Level(const std::string &robot, Track track, const std::string &value, uint64_t ms) {
  std::lock_guard hold(mutex_);
  const int pid = Pid(robot);
  const auto key = std::make_pair(pid, static_cast<int>(track));
  auto it = levels_.find(key);
  if (it != levels_.end()) {
    if (it->second.value == value) return;
    Add({{"name", it->second.value},
         {"cat", "robot"},
         {"ph", "X"},
         {"ts", Us(it->second.since_ms)},
         {"dur", Us(ms - it->second.since_ms)},
         {"pid", pid},
         {"tid", key.second}});
  }
  levels_[key] = Open{value, ms};
}

size_t Trace::EventCount() const {
  std::lock_guard hold(mutex_);
  return events_.size();
}

bool Trace::Write(const std::string &path, uint64_t end_ms) {
  std::lock_guard hold(mutex_);
  for (const auto &[key, open] : levels_) {
    Add({{"name", open.value},
         {"cat", "robot"},
         {"ph", "X"},
         {"ts", Us(open.since_ms)},
         {"dur", Us(end_ms >= open.since_ms ? end_ms - open.since_ms : 0)},
         {"pid", key.first},
         {"tid", key.second}});
  }
  // The open values are events now, so a second Write must not add them again; the events
  // themselves are kept.
  levels_.clear();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << JsonText({{"traceEvents", events_}, {"displayTimeUnit", "ms"}}) << '\n';
  return static_cast<bool>(file);
}

}  // namespace cli
