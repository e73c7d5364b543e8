#include "host/job.h"

#include "words/codes.h"
#include "discrobot/robot.h"

namespace cli {
namespace {

constexpr uint32_t kPollMs = 500;

RobotStatusRecord ReadStatus(const std::string &robot) {
  RobotStatusRecord st{};
  const uint32_t result = Robot_GetRobotStatus(robot.c_str(), &st);
  if (result != RES_SUCCESS) throw Refused("Robot_GetRobotStatus", result);
  return st;
}

void ShowState(Output &out, const std::string &label, uint64_t ms, const RobotStatusRecord &st) {
  std::string text = Stamp(ms) + label + ": ";
  if (st.dwSystemError)
    text += "robot error " + std::to_string(st.dwSystemError) + " " + SystemErrorName(st.dwSystemError) +
            ": " + SystemErrorMeaning(st.dwSystemError);
  else
    text += SystemStateName(st.dwSystemState);
  out.Line(text);
  out.Object({{"event", "state"},
              {"job", label},
              {"t", JsonSeconds(ms)},
              {"state", SystemStateName(st.dwSystemState)},
              {"error", st.dwSystemError},
              {"error_name", SystemErrorName(st.dwSystemError)}});
}

}  // namespace

bool HostClearable(uint32_t error) {
  return ClearingCanHelp(error) && error != SYSERR_COMMAND_NOT_SENT && error != SYSERR_QUEUE_FULL;
}

std::string JobEndWord(JobEnd end) {
  switch (end) {
    case JobEnd::kDone: return "done";
    case JobEnd::kCancelled: return "cancelled";
    case JobEnd::kRobotError: return "robot error";
    case JobEnd::kGivenUp: return "given up";
    case JobEnd::kTimedOut: return "timed out";
  }
  return "?";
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

void ShowEvents(Session &session, Output &out, const std::string &label, const JobPolicy &policy,
                JobResult *result) {
  for (const Event &e : session.observer().Take()) {
    const bool after_repair = result && !result->repairs.empty();
    if (e.kind == EventKind::kRecovery && !(e.text == kSentAgain && after_repair)) {
      if (result) {
        result->recoveries.push_back(label + ": " + e.text);
        result->repairs.push_back(label + ": " + e.text);
      }
      out.Line(Stamp(e.ms) + label + ": recovery: " + e.text);
      out.Object({{"event", "recovery"}, {"job", label}, {"t", JsonSeconds(e.ms)}, {"what", e.text}});
      continue;
    }
    if (e.kind == EventKind::kDetail || e.kind == EventKind::kRecovery) {
      out.Line(Stamp(e.ms) + label + ":   " + e.text);
      out.Object({{"event", "detail"}, {"job", label}, {"t", JsonSeconds(e.ms)}, {"what", e.text}});
      continue;
    }
    if (!policy.show_commands) continue;
    if (e.kind == EventKind::kCommand) {
      out.Line(Stamp(e.ms) + label + ": sent " + e.text);
      out.Object({{"event", "command"}, {"job", label}, {"t", JsonSeconds(e.ms)}, {"robot", e.robot},
                  {"command", e.text}});
    } else {
      out.Line(Stamp(e.ms) + label + ": " + e.text);
      out.Object({{"event", "tray"}, {"job", label}, {"t", JsonSeconds(e.ms)}, {"robot", e.robot},
                  {"what", e.text}});
    }
  }
}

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

bool ClearAndWait(Session &session, const std::string &robot) {
  if (Robot_KillSystemError(robot.c_str(), 0) != RES_SUCCESS) return false;
  // The robot takes the clearing command in its own time; until then its
  // status still shows the flags.
  for (int i = 0; i < 20 && !Interrupted(); ++i) {
    const RobotStatusRecord st = ReadStatus(robot);
    if (st.dwSystemState == SYSSTATE_IDLE && st.dwSystemError == SYSERR_NONE) return true;
    session.Sleep(kPollMs);
  }
  return false;
}

JobResult FollowJob(Session &session, Output &out, const std::string &robot,
                    const std::string &label, const JobPolicy &policy, uint64_t start_ms) {
  JobResult result;
  result.start_ms = start_ms;
  RobotStatusRecord last{};
  last.dwSystemState = SYSSTATE_BUSY;
  bool cover_noted = false;
  for (;;) {
    ShowEvents(session, out, label, policy, &result);
    if (Interrupted()) {
      out.Line(Stamp(session.NowMs()) + label + ": interrupted: cancelling the job");
      out.Object({{"event", "cancelling"}, {"job", label}, {"t", JsonSeconds(session.NowMs())}});
      CancelAndWait(session, robot);
      ShowEvents(session, out, label, policy, &result);
      result.end = JobEnd::kCancelled;
      break;
    }
    const RobotStatusRecord st = ReadStatus(robot);
    const uint64_t now = session.NowMs();
    if (policy.show_states &&
        (st.dwSystemState != last.dwSystemState || st.dwSystemError != last.dwSystemError))
      ShowState(out, label, now, st);
    last = st;
    if (st.dwSystemState == SYSSTATE_IDLE) {
      result.end = JobEnd::kDone;
      break;
    }
    if (st.dwSystemState == SYSSTATE_ERROR) {
      const uint32_t error = st.dwSystemError;
      if (error == SYSERR_COMMAND_NOT_SENT || error == SYSERR_QUEUE_FULL) {
        result.end = JobEnd::kGivenUp;
        result.error = error;
        break;
      }
      if (error == SYSERR_COVER_OPEN) {
        if (!cover_noted) out.Line(Stamp(now) + label + ": waiting for the cover to be closed");
        cover_noted = true;
      } else if (HostClearable(error) && static_cast<int>(result.cleared.size()) < policy.retries) {
        result.cleared.push_back(label + ": " + SystemErrorName(error));
        result.repairs.push_back(label + ": " + SystemErrorName(error) + " cleared by the host");
        out.Line(Stamp(now) + label + ": clearing error " + std::to_string(error) + " " +
                 SystemErrorName(error) + "; the job goes on");
        out.Object({{"event", "clear"}, {"job", label}, {"t", JsonSeconds(now)}, {"error", error},
                    {"error_name", SystemErrorName(error)}});
        const uint32_t cleared = Robot_KillSystemError(robot.c_str(), 0);
        if (cleared != RES_SUCCESS) throw Refused("Robot_KillSystemError", cleared);
      } else if (error != SYSERR_NONE) {
        result.end = JobEnd::kRobotError;
        result.error = error;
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
    session.Sleep(kPollMs);
  }
  ShowEvents(session, out, label, policy, &result);
  result.end_ms = session.NowMs();
  session.observer().NoteHost(robot, label, start_ms, result.end_ms,
                              {{"end", JobEndWord(result.end)}, {"error", result.error}});
  return result;
}

}  // namespace cli
