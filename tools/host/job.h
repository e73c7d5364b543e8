// Following a job the library runs: watching the robot's state and error
// until the job ends, telling what the library did on the way, clearing
// errors that clearing can help, and cancelling when asked to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/session.h"

namespace cli {

struct JobResult;

// Half-second looks a wait on an alarm lets go by at most, whatever it
// rings: a minute of robot time, in which a Ctrl-C (which cannot ring from
// its signal handler) is noticed and robot time read again.
inline constexpr uint32_t kMostLooks = 120;

struct JobPolicy {
  int retries = 0;               // robot errors the host may clear per job
  uint32_t timeout_ms = 900000;  // of robot time
  bool show_commands = true;     // commands and tray calls as records
  bool show_states = true;       // changes of the robot's state as records
  // Called after each look at the job with what it did so far (a progress
  // line).
  std::function<void(const JobResult &)> on_poll;
  // Whether the job is to be cancelled (Ctrl-C, a run's cancel); null:
  // never.
  std::function<bool()> cancelled;
};

struct JobResult {
  JobEnd end = JobEnd::kDone;
  uint32_t error = 0;  // the error the job stopped in
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::vector<std::string> recoveries;  // what the library did by itself
  std::vector<std::string> cleared;     // errors the host cleared
  std::vector<std::string> repairs;     // both, in the order they happened
};

// Whether the host clearing this error can let the robot go on: not for
// the errors that need the operator, nor for a job the library gave up.
bool HostClearable(uint32_t error);
int JobExitStatus(const JobResult &result);

// The events of a robot's job kept for its follower from the moment the
// watch is made: made before the job's start, so that what the library
// does during the start call is told too. One watch a robot at a time.
// The follower waits between its looks on an alarm the robot's news rings:
// the one given (a run's, which its cancel rings too; it must outlive the
// watch), or one of the watch's own; none where the world has none.
class JobWatch {
 public:
  JobWatch(Session &session, std::string robot, JobAlarm *alarm = nullptr);
  ~JobWatch();
  JobWatch(const JobWatch &) = delete;
  JobWatch &operator=(const JobWatch &) = delete;

  Session &session() const { return session_; }
  const std::string &robot() const { return robot_; }
  JobAlarm *alarm() const { return alarm_; }

 private:
  Session &session_;
  std::string robot_;
  std::unique_ptr<JobAlarm> own_alarm_;
  JobAlarm *alarm_;
};

// Follows the watched robot's job to its end; label names the job in the
// records ("load-drive", "disc 3: load").
JobResult FollowJob(JobWatch &watch, RecordSink &sink, const std::string &label, const JobPolicy &policy,
                    uint64_t start_ms);

// Cancels the robot's job through the library and waits for it to end.
void CancelAndWait(Session &session, const std::string &robot);

// Clears a robot's error with no job running (Robot_KillSystemError) and
// waits, bounded, for it to be idle; false when it did not get there.
// stop: ends the wait early (null: never).
bool ClearAndWait(Session &session, const std::string &robot, const std::function<bool()> &stop = nullptr);

}  // namespace cli
