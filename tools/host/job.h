// Following a job the library runs: polling the robot's state and error
// until the job ends, showing what the library did on the way, clearing
// errors that clearing can help, and cancelling on Ctrl-C.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "term/output.h"
#include "host/session.h"

namespace cli {

struct JobResult;

struct JobPolicy {
  int retries = 0;               // robot errors the host may clear per job
  uint32_t timeout_ms = 900000;  // of robot time
  bool show_commands = true;     // commands and tray calls as events
  bool show_states = true;       // changes of the robot's state as events
  // Called after each poll with what the job did so far (a progress line).
  std::function<void(const JobResult &)> on_poll;
};

enum class JobEnd {
  kDone,        // idle with no error
  kCancelled,   // ended by Ctrl-C, through the library's cancel
  kRobotError,  // the robot stopped in an error that was not cleared
  kGivenUp,     // the library gave the job up (SYSERR_COMMAND_NOT_SENT, _QUEUE_FULL)
  kTimedOut,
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

std::string JobEndWord(JobEnd end);
// Whether the host clearing this error can let the robot go on: not for
// the errors that need the operator, nor for a job the library gave up.
bool HostClearable(uint32_t error);
int JobExitStatus(const JobResult &result);

// label names the job in events ("load-drive", "disc 3: load").
JobResult FollowJob(Session &session, Output &out, const std::string &robot,
                    const std::string &label, const JobPolicy &policy, uint64_t start_ms);

// Shows the events the observer holds, as lines or JSON objects.
void ShowEvents(Session &session, Output &out, const std::string &label, const JobPolicy &policy,
                JobResult *result);

// Cancels the robot's job through the library and waits for it to end.
void CancelAndWait(Session &session, const std::string &robot);

// Clears a robot's error with no job running (Robot_KillSystemError) and
// waits, bounded, for it to be idle; false when it did not get there.
bool ClearAndWait(Session &session, const std::string &robot);

}  // namespace cli
