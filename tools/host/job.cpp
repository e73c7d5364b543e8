#include "host/job.h"

#include <algorithm>
#include <optional>

#include "words/codes.h"
#include "discrobot/robot.h"

namespace cli {
namespace {

constexpr uint32_t kPollMs = 500;
// Looks the follower of a running job lets go by at most before it looks
// itself, whatever the alarm: a minute of robot time, in which a Ctrl-C
// (which cannot ring from its signal handler) is noticed.
constexpr uint32_t kMostLooks = 120;

RobotStatusRecord ReadStatus(const std::string &robot) {
  RobotStatusRecord st{};
  const uint32_t result = Robot_GetRobotStatus(robot.c_str(), &st);
  if (result != RES_SUCCESS) throw Refused("Robot_GetRobotStatus", result);
  return st;
}

bool Asked(const std::function<bool()> &stop) { return stop && stop(); }

// Tells the events the observer keeps for the job, as records.
void ShowEvents(JobWatch &watch, RecordSink &sink, const std::string &label, const JobPolicy &policy,
                JobResult *result) {
  for (const Event &e : watch.session().observer().Take(watch.robot())) {
    const bool after_repair = result && !result->repairs.empty();
    if (e.kind == EventKind::kRecovery && !(e.text == kSentAgain && after_repair)) {
      if (result) {
        result->recoveries.push_back(label + ": " + e.text);
        result->repairs.push_back(label + ": " + e.text);
      }
      sink.Take(record::Recovery{label, e.text, e.ms});
      continue;
    }
    if (e.kind == EventKind::kDetail || e.kind == EventKind::kRecovery) {
      sink.Take(record::Detail{label, e.text, e.ms});
      continue;
    }
    if (!policy.show_commands) continue;
    if (e.kind == EventKind::kCommand)
      sink.Take(record::CommandSent{label, e.robot, e.text, e.ms});
    else
      sink.Take(record::TrayMoved{label, e.robot, e.text, e.ms});
  }
}

// Until the next look at a running job that can find something: every
// half second on the alarm, until it rings, but no later than the look
// that finds the job timed out. A look at a busy job reads only what the
// library stores, in no time, so the looks let go by would each have found
// the job as the last one did.
void WaitForNews(JobWatch &watch, const JobPolicy &policy, uint64_t ran_ms) {
  const uint64_t to_time_out = ran_ms > policy.timeout_ms ? 1 : (policy.timeout_ms - ran_ms) / kPollMs + 1;
  const uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(to_time_out, kMostLooks));
  watch.session().WaitOn(watch.alarm(), kPollMs, most);
}

// What the follower does with the error a job stands in: waits for the
// cover to be closed (telling it once), clears the error while retries are
// left, or ends the job; the end, or none while the job goes on.
std::optional<JobEnd> FaceError(JobWatch &watch, RecordSink &sink, const std::string &label,
                                const JobPolicy &policy, uint64_t now, uint32_t error, bool &cover_noted,
                                JobResult &result) {
  if (error == SYSERR_COMMAND_NOT_SENT || error == SYSERR_QUEUE_FULL) return JobEnd::kGivenUp;
  if (error == SYSERR_COVER_OPEN) {
    if (!cover_noted) sink.Take(record::CoverWait{label, now});
    cover_noted = true;
    return std::nullopt;
  }
  if (HostClearable(error) && static_cast<int>(result.cleared.size()) < policy.retries) {
    result.cleared.push_back(label + ": " + SystemErrorName(error));
    result.repairs.push_back(label + ": " + SystemErrorName(error) + " cleared by the host");
    sink.Take(record::ErrorClearing{label, now, error, ""});
    const uint32_t cleared = Robot_KillSystemError(watch.robot().c_str(), 0);
    if (cleared != RES_SUCCESS) throw Refused("Robot_KillSystemError", cleared);
    return std::nullopt;
  }
  if (error != SYSERR_NONE) return JobEnd::kRobotError;
  return std::nullopt;
}

}  // namespace

bool HostClearable(uint32_t error) {
  return ClearingCanHelp(error) && error != SYSERR_COMMAND_NOT_SENT && error != SYSERR_QUEUE_FULL;
}

int JobExitStatus(const JobResult &result) {
  switch (result.end) {
    case JobEnd::kDone: return kExitOk;
    case JobEnd::kCancelled: return kExitInterrupted;
    case JobEnd::kRobotError:
    case JobEnd::kGivenUp: return kExitRobotError;
    case JobEnd::kTimedOut: return kExitTimeout;
  }
  return kExitRobotError;
}

JobWatch::JobWatch(Session &session, std::string robot, JobAlarm *alarm)
    : session_(session), robot_(std::move(robot)), own_alarm_(alarm ? nullptr : session.MakeJobAlarm()),
      alarm_(alarm ? alarm : own_alarm_.get()) {
  session_.observer().Watch(robot_, alarm_);
}

JobWatch::~JobWatch() { session_.observer().Unwatch(robot_); }

void CancelAndWait(Session &session, const std::string &robot) {
  Robot_SystemAction(robot.c_str(), SYSACTION_CANCEL_JOB);
  // The worker ends at its next poll. A robot in error stays so once the
  // job has ended (the status query puts it back), so wait for busy to go
  // and then one poll more.
  for (int i = 0; i < 240; ++i) {
    RobotStatusRecord st{};
    if (Robot_GetRobotStatus(robot.c_str(), &st) != RES_SUCCESS) break;
    if (st.dwSystemState != SYSSTATE_BUSY) {
      session.Sleep(2 * kPollMs);
      break;
    }
    session.Sleep(kPollMs);
  }
  session.SettleSim(robot);
}

bool ClearAndWait(Session &session, const std::string &robot, const std::function<bool()> &stop) {
  if (Robot_KillSystemError(robot.c_str(), 0) != RES_SUCCESS) return false;
  // The robot takes the clearing command in its own time; until then its
  // status still shows the flags.
  for (int i = 0; i < 20 && !Asked(stop); ++i) {
    const RobotStatusRecord st = ReadStatus(robot);
    if (st.dwSystemState == SYSSTATE_IDLE && st.dwSystemError == SYSERR_NONE) return true;
    session.Sleep(kPollMs);
  }
  return false;
}

JobResult FollowJob(JobWatch &watch, RecordSink &sink, const std::string &label, const JobPolicy &policy,
                    uint64_t start_ms) {
  Session &session = watch.session();
  const std::string &robot = watch.robot();
  JobResult result;
  result.start_ms = start_ms;
  RobotStatusRecord last{};
  last.dwSystemState = SYSSTATE_BUSY;
  bool cover_noted = false;
  for (;;) {
    ShowEvents(watch, sink, label, policy, &result);
    if (Asked(policy.cancelled)) {
      sink.Take(record::Cancelling{label, session.NowMs(), InterruptCause()});
      CancelAndWait(session, robot);
      ShowEvents(watch, sink, label, policy, &result);
      result.end = JobEnd::kCancelled;
      break;
    }
    const RobotStatusRecord st = ReadStatus(robot);
    const uint64_t now = session.NowMs();
    if (policy.show_states &&
        (st.dwSystemState != last.dwSystemState || st.dwSystemError != last.dwSystemError))
      sink.Take(record::JobState{label, now, st.dwSystemState, st.dwSystemError});
    last = st;
    if (st.dwSystemState == SYSSTATE_IDLE) {
      result.end = JobEnd::kDone;
      break;
    }
    if (st.dwSystemState == SYSSTATE_ERROR) {
      if (const auto end = FaceError(watch, sink, label, policy, now, st.dwSystemError, cover_noted, result)) {
        result.end = *end;
        result.error = st.dwSystemError;
        break;
      }
    } else {
      cover_noted = false;
    }
    if (now - start_ms > policy.timeout_ms) {
      result.end = JobEnd::kTimedOut;
      break;
    }
    if (policy.on_poll) policy.on_poll(result);
    if (st.dwSystemState == SYSSTATE_BUSY)
      WaitForNews(watch, policy, now - start_ms);
    else
      session.Sleep(kPollMs);  // a look in an error reads the robot: each one counts
  }
  ShowEvents(watch, sink, label, policy, &result);
  result.end_ms = session.NowMs();
  session.observer().NoteHost(robot, label, start_ms, result.end_ms,
                              {{"end", JobEndWord(result.end)}, {"error", result.error}});
  return result;
}

}  // namespace cli
