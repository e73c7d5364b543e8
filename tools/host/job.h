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
#include "words/codes.h"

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
  uint32_t error = 0;        // the error the job stopped in
  uint32_t first_error = 0;  // the first error it stood in, cleared or not
  // A disc fell: its error says so, or the world saw one land on the
  // robot's floor. The job is never cleared and let go on then: the next
  // disc would follow it. fell: the discs the world saw fall, by number.
  bool dropped = false;
  std::vector<uint32_t> fell;
  // For a job that stopped in a robot error: the error the robot's status
  // shows once the job is over, which every later command sees (0: none).
  // The job's own error is the library's reading in the light of the
  // command it sent; the status's reads the robot's flags alone.
  uint32_t standing = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::vector<std::string> recoveries;  // what the library did by itself
  std::vector<std::string> cleared;     // errors the host cleared
  std::vector<std::string> repairs;     // both, in the order they happened
};

// Whether the host clearing this error can let the robot go on: not for
// the errors that need the operator, nor for a dropped disc, nor for a job
// the library gave up.
bool HostClearable(uint32_t error);
int JobExitStatus(const JobResult &result);

// How a movement's job ended, as its end is told: its error, what fell,
// the discs it moved and, on the simulator, where every disc now is.
// before: the robot's discs as they were when the job started.
record::JobEnded JobEndOf(Session &session, const std::string &job, const std::string &robot, uint64_t start_ms,
                          const JobResult &result, const DiscMap &before);

// A robot as the advice names it: its number in the list ("2"), which
// holds no spaces and names it whatever part of its name the user typed.
std::string RobotNumber(const Session &session, const std::string &robot);
// "robot 2 (Quillon Plus on USB002)", as a refusal names it.
std::string RobotCalled(const Session &session, const std::string &robot);

// What a movement needs before it starts, besides a robot in no error and
// an arm that holds no disc: the places it puts a disc into that the
// library does not empty by itself first, which must hold none.
struct Needs {
  bool recorder_free = false;  // a load of the recorder: a disc dropped onto another falls
  bool printer_free = false;   // a run: a disc left there would go to the reject among the run's
};
// Before a movement, what can be known is checked: the robot's error (one
// left from an earlier command: the library of this one has not seen it
// yet), on the simulator the discs in the arm, the recorder and the
// printer, and on any robot the printer tray's letter. Refuses with a
// Failure that names the fix: kExitRobotError for an error, kExitRefused
// for a disc in the way. With clear_first (--clear-first), an error that
// is not a dropped disc's is cleared first (told to the sink as job's),
// and a disc in the recorder or the printer is left for the movement to
// take to the reject first, as the library does when asked.
void MakeReady(Session &session, const std::string &robot, const std::string &job, Needs needs,
               bool clear_first, RecordSink &sink);
// A movement's call refused: when the robot now stands in an error, a
// Failure that names it and its fix (kExitRobotError); otherwise the
// library's refusal as it is.
Failure RefusedStart(Session &session, const std::string &robot, const std::string &call, uint32_t result);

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
