#include "host/job.h"

#include <algorithm>
#include <optional>
#include <set>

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

bool Asked(const std::function<bool()> &stop) { return stop && stop(); }

// The discs on the robot's floor, where a dropped disc lands; none where
// the world does not know.
std::vector<uint32_t> OnTheFloor(const Session &session, const std::string &robot) {
  return session.world().DiscsAt(robot, DISCROBOT_SIM_LOC_FLOOR);
}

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
  if (result.dropped) return JobEnd::kRobotError;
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

// A job that stopped in a robot error still waits in it at the library,
// which reads the error in the light of the command it sent. Ended through
// the library's cancel, it leaves the robot in the error its status shows
// from its flags alone: what this command's last words and every later
// command then name.
uint32_t EndStoppedJob(Session &session, const std::string &robot) {
  CancelAndWait(session, robot);
  RobotStatusRecord st{};
  if (Robot_GetRobotStatus(robot.c_str(), &st) != RES_SUCCESS) return 0;
  return st.dwSystemState == SYSSTATE_ERROR ? st.dwSystemError : 0;
}

// "disc 25" or "discs 25, 26": the world's numbers of discs.
std::string DiscNumbers(const std::vector<uint32_t> &discs) {
  std::string text = discs.size() == 1 ? "disc " : "discs ";
  for (size_t i = 0; i < discs.size(); ++i) text += (i ? ", " : "") + std::to_string(discs[i]);
  return text;
}

// Why a disc in a place stands in the way, and how to get it out.
struct InTheWay {
  uint32_t place;
  const char *words;  // "the recorder holds", ...
  const char *fix;    // the command that takes it out, or empty
};

}  // namespace

std::string RobotNumber(const Session &session, const std::string &robot) {
  const std::vector<std::string> &robots = session.robots();
  const auto it = std::find(robots.begin(), robots.end(), robot);
  return it == robots.end() ? Quoted(robot) : std::to_string(it - robots.begin() + 1);
}

std::string RobotCalled(const Session &session, const std::string &robot) {
  return "robot " + RobotNumber(session, robot) + " (" + robot + ")";
}

void MakeReady(Session &session, const std::string &robot, const std::string &job, Needs needs, bool clear_first,
               RecordSink &sink) {
  const std::string called = RobotCalled(session, robot);
  const std::string number = RobotNumber(session, robot);
  RobotStatusRecord st{};
  Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
  if (st.dwSystemState == SYSSTATE_ERROR) {
    const uint32_t error = st.dwSystemError;
    const std::string stands = called + " is in error " + std::to_string(error) + " " + SystemErrorName(error) +
                               " from before (" + SystemErrorMeaning(error) + ")";
    if (IsDrop(error)) {
      const std::vector<uint32_t> floor = OnTheFloor(session, robot);
      throw Failure(kExitRobotError,
                    stands + ": a disc lies where it fell" +
                        (floor.empty() ? std::string() : " (" + DiscNumbers(floor) + " on the robot's floor)") +
                        "; pick it up, then run discrobot clear-error " + number +
                        (clear_first ? " (--clear-first never clears a dropped disc's error)" : ""));
    }
    if (!clear_first)
      throw Failure(kExitRobotError, stands + "; run discrobot clear-error " + number +
                                         (needs.recorder_free ? ", or give --clear-first" : ""));
    sink.Take(record::ErrorClearing{job, session.NowMs(), error, "", true});
    if (!ClearAndWait(session, robot))
      throw Failure(kExitRobotError, called + " is still in error after clearing " + std::to_string(error) + " " +
                                         SystemErrorName(error) + ": see to the robot, then run discrobot clear-error " +
                                         number);
  }
  const InTheWay places[] = {
      {DISCROBOT_SIM_LOC_ARM, "the arm holds", ""},
      {DISCROBOT_SIM_LOC_RECORDER, "the recorder holds", "unload-drive"},
      {DISCROBOT_SIM_LOC_PRINTER, "the printer holds", "unload-printer"},
  };
  for (const InTheWay &place : places) {
    const bool needed = place.place == DISCROBOT_SIM_LOC_ARM ||
                        (place.place == DISCROBOT_SIM_LOC_RECORDER && needs.recorder_free) ||
                        (place.place == DISCROBOT_SIM_LOC_PRINTER && needs.printer_free);
    if (!needed) continue;
    std::vector<uint32_t> discs = session.world().DiscsAt(robot, place.place);
    bool held = !discs.empty();
    // Beyond the simulator, the printer tray's letter tells of a disc on it.
    RobotStatus2Record raw{};
    if (!session.world().KnowsDiscs() && place.place == DISCROBOT_SIM_LOC_PRINTER)
      held = Robot_GetRobotStatus2(robot.c_str(), &raw) == RES_SUCCESS && raw.dwPrinterTray == 'D';
    if (!held) continue;
    const std::string which = discs.empty() ? "a disc" : DiscNumbers(discs);
    if (place.place == DISCROBOT_SIM_LOC_ARM)
      throw Failure(kExitRefused, called + ": " + place.words + " " + which +
                                      ", and the next pick would fail; take it off the arm by hand, then run the "
                                      "command again");
    if (clear_first) continue;  // the movement takes it to the reject first
    throw Failure(kExitRefused, called + ": " + place.words + " " + which + " already" +
                                    (place.place == DISCROBOT_SIM_LOC_RECORDER
                                         ? ", and a disc loaded now would fall onto the robot's floor"
                                         : ", which would go to the reject among the run's discs") +
                                    "; take it out with discrobot " + place.fix + " " + number +
                                    ", or give --clear-first (it goes to the reject first)");
  }
}

Failure RefusedStart(Session &session, const std::string &robot, const std::string &call, uint32_t result) {
  RobotStatusRecord st{};
  if (Robot_GetRobotStatus(robot.c_str(), &st) == RES_SUCCESS && st.dwSystemState == SYSSTATE_ERROR) {
    const uint32_t error = st.dwSystemError;
    return Failure(kExitRobotError, call + " refused with " + std::to_string(result) + " " + ResultName(result) +
                                        ": " + RobotCalled(session, robot) + " is in error " + std::to_string(error) +
                                        " " + SystemErrorName(error) + " (" + SystemErrorMeaning(error) +
                                        "); run discrobot clear-error " + RobotNumber(session, robot));
  }
  return Refused(call, result);
}

bool HostClearable(uint32_t error) {
  return ClearingCanHelp(error) && error != SYSERR_COMMAND_NOT_SENT && error != SYSERR_QUEUE_FULL;
}

int JobExitStatus(const JobResult &result) {
  if (result.dropped && result.end != JobEnd::kCancelled) return kExitRobotError;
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
  const std::vector<uint32_t> floor_before = OnTheFloor(session, robot);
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
      if (result.first_error == SYSERR_NONE) result.first_error = st.dwSystemError;
      result.dropped = result.dropped || IsDrop(st.dwSystemError) ||
                       OnTheFloor(session, robot).size() > floor_before.size();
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
  const std::vector<uint32_t> floor = OnTheFloor(session, robot);
  const std::set<uint32_t> before(floor_before.begin(), floor_before.end());
  for (const uint32_t disc : floor)
    if (!before.count(disc)) result.fell.push_back(disc);
  result.dropped = result.dropped || !result.fell.empty();
  if (result.end == JobEnd::kRobotError) result.standing = EndStoppedJob(session, robot);
  session.observer().NoteHost(robot, label, start_ms, result.end_ms,
                              {{"end", JobEndWord(result.end)}, {"error", result.error}});
  return result;
}

record::JobEnded JobEndOf(Session &s, const std::string &job, const std::string &robot, uint64_t start_ms,
                          const JobResult &r, const DiscMap &before) {
  record::JobEnded end;
  end.job = job;
  end.robot = robot;
  end.number = RobotNumber(s, robot);
  end.end = r.end;
  end.error = r.error;
  end.dropped = r.dropped;
  end.fell = r.fell;
  if (r.standing != r.error) end.standing = r.standing;
  end.ms = r.end_ms;
  end.took_ms = r.end_ms - start_ms;
  end.recoveries = r.recoveries;
  end.cleared = r.cleared;
  const DiscMap after = s.Discs(robot);
  for (const auto &[disc, place] : after) {
    const auto it = before.find(disc);
    if (it != before.end() && it->second != place) end.moved.push_back({disc, it->second, place});
  }
  if (s.world().KnowsDiscs()) end.places = record::DiscPlaces{after, s.world().AllAccounted(robot).value_or(true)};
  return end;
}

}  // namespace cli
