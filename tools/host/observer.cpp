/*
 * Turns the library's event callbacks into two outputs: a queue of worded events for each watched
 * robot, and entries in the trace. An event enters at OnEventCall and passes to OnEvent, which
 * holds one mutex while it rings the follower's alarm, queues what is to be shown and hands the
 * same words to TraceEvent. Tray calls and the host's own steps come in separately, through
 * NoteTray and NoteHost. A follower has to call Watch before the events it wants, because events
 * of an unwatched robot are not queued, and then drains them with Take.
 */
#include "host/observer.h"

#include "world/scenario.h"

#include <utility>

#include "words/codes.h"
#include "discrobot/robot.h"

namespace cli {

// The extern declaration in the header gives this array external linkage; a const array at
// namespace scope would otherwise be local to this file.
const char kSentAgain[] = "the robot did not take the command: sent again";

namespace {

// The recoveries the host shows, in plain words.
constexpr const char kNotWritten[] = "a command could not be written: writing it again";
constexpr const char kMispick[] = "no disc picked at the recorder: tray closed and opened, picking again";
constexpr const char kCarriageStall[] = "printer carriage stall: robotics reset, trying again";
constexpr const char kPrinterReset[] = "the printer reset lost the command: looking for the disc";
constexpr const char kRightBinEmpty[] = "right bin empty: went on from the left bin (kiosk mode)";
constexpr const char kLeftBinEmpty[] = "left bin empty: went on from the right bin (kiosk mode)";

bool Carries(uint32_t field) { return field != DISCROBOT_EVENT_NONE; }

// The marker is tested on the full 32 bits, before the cast keeps the low 8.
std::string OpName(uint32_t opcode) {
  return Carries(opcode) ? CommandName(static_cast<uint8_t>(opcode)) : std::string("no command");
}

std::string JobEndOf(uint32_t how) {
  switch (how) {
    case DISCROBOT_JOB_DONE: return "done";
    case DISCROBOT_JOB_CANCELLED: return "cancelled";
    case DISCROBOT_JOB_KILLED: return "killed";
    case DISCROBOT_JOB_ERROR: return "error";
    default: return "ended (" + std::to_string(how) + ")";
  }
}

// What a quick pick found and what the job does about it.
std::string QuickPickWords(const discrobot_event &e) {
  // The event's own text wins over its number: with empty text, detail 3 and no opcode the result
  // is "quick pick: finding 3".
  std::string words = "quick pick: ";
  words += e.text[0] != '\0' ? std::string(e.text) : "finding " + std::to_string(e.detail);
  if (Carries(e.opcode)) words += " with " + OpName(e.opcode);
  return words;
}

// The robot's state as its latest status read tells it.
std::string RobotStateWords(const discrobot_event &e) {
  std::string words;
  switch (e.robot_state) {
    case 'I': words = "idle"; break;
    case 'B': words = "busy"; break;
    case 'C': words = "cover open"; break;
    // TraceEvent calls this only for a nonzero robot_state, so a NUL is not appended here; a
    // letter such as 'X' gives "state X".
    default: words = std::string("state ") + e.robot_state; break;
  }
  if (e.error != SYSERR_NONE) words += " (" + SystemErrorName(e.error) + ")";
  return words;
}

// The event's fields for the trace.
nlohmann::json Args(const discrobot_event &e) {
  nlohmann::json args = {{"state", SystemStateName(e.state)}, {"error", SystemErrorName(e.error)},
                         {"flags", e.flags}};
  // A detail of 0 is left out, so an entry without "detail" can also mean zero. Opcode and index
  // are tested against the library's own marker instead.
  if (e.detail) args["detail"] = e.detail;
  if (Carries(e.opcode)) args["command"] = OpName(e.opcode);
  if (Carries(e.index)) args["index"] = e.index;
  if (e.text[0] != '\0') args["text"] = e.text;
  return args;
}

}  // namespace

Observer::Observer(std::function<uint64_t()> now, std::function<uint64_t(uint32_t tick)> ms_at,
                   discrobot_sim *sim)
    : now_(std::move(now)), ms_at_(std::move(ms_at)), sim_(sim) {}

// The port in force is saved before it is replaced, so a second call without UninstallPorts in
// between would save this observer's own port and lose the earlier one. OnEvent does not pass
// events on to the saved port. The library gets a raw pointer to this object, which must therefore
// live until UninstallPorts.
void Observer::InstallPorts() {
  discrobot_get_events_port(&inner_events_);
  discrobot_events_port port{};
  port.version = DISCROBOT_EVENTS_PORT_VERSION;
  port.user = this;
  port.event = OnEventCall;
  discrobot_set_events_port(&port);
}

void Observer::UninstallPorts() { discrobot_set_events_port(&inner_events_); }

// The C entry point. Nothing thrown may cross back into the library.
void Observer::OnEventCall(void *user, const discrobot_event *event) {
  if (user == nullptr || event == nullptr) return;
  try {
    static_cast<Observer *>(user)->OnEvent(*event);
  } catch (...) {
  }
}

void Observer::OnEvent(const discrobot_event &e) {
  // The event's own tick: one told late (after a lock was let go) keeps the
  // time it came at.
  const uint64_t ms = ms_at_(e.tick_ms);
  // Held until the function returns, so the helpers called from here must not lock mutex_ again:
  // std::mutex is not recursive. The alarm is rung under it too, so its Ring must not call back
  // into the observer.
  std::lock_guard hold(mutex_);
  const std::string robot = e.robot;
  // The alarm rings before the event is queued, but a follower woken by it waits in Take for the
  // mutex and so finds the event there.
  if (const auto it = watched_.find(robot); it != watched_.end()) RingOnNews(it->second, e);
  if (e.kind == DISCROBOT_EVENT_COMMAND_SENT) Push(EventKind::kCommand, robot, OpName(e.opcode), ms);
  // The flag lasts for one event: whichever event of this robot comes next reads and clears it,
  // and only a printer reset sets it again. A reset followed directly by a repeat not taken thus
  // queues one recovery, while another event between them makes the repeat count as a second.
  const bool rebuilt = std::exchange(rebuilt_[robot], false);
  if (e.kind == DISCROBOT_EVENT_PRINTER_RESET_REBUILT) rebuilt_[robot] = true;
  Shown shown = ShownOf(e);
  // A command lost in a printer reset is sent again as one the robot did
  // not take: it is one recovery, the reset's.
  if (rebuilt && e.kind == DISCROBOT_EVENT_COMMAND_REPEATED && e.detail == DISCROBOT_REPEAT_NOT_TAKEN) {
    // Nothing is pushed on this branch; the new words reach only the trace, as a recovery detail.
    shown = {"sent again after the printer reset", EventKind::kDetail};
  } else if (!shown.words.empty()) {
    Push(shown.kind, robot, shown.words, ms);
  }
  if (trace_.on()) TraceEvent(e, shown, ms);
}

// Braces with words alone take Shown's default kind, kRecovery. Empty words from the default case
// tell OnEvent to queue nothing, which also keeps a sent command from being queued twice.
Observer::Shown Observer::ShownOf(const discrobot_event &e) {
  switch (e.kind) {
    case DISCROBOT_EVENT_COMMAND_REPEATED:
      return {e.detail == DISCROBOT_REPEAT_NOT_WRITTEN ? kNotWritten : kSentAgain};
    case DISCROBOT_EVENT_MISPICK_RETRIED: return {kMispick};
    case DISCROBOT_EVENT_CARRIAGE_STALL_RESET: return {kCarriageStall};
    case DISCROBOT_EVENT_PRINTER_RESET_REBUILT: return {kPrinterReset};
    case DISCROBOT_EVENT_KIOSK_BIN_SWITCHED:
      // The detail is the bin the job went on from, so the left bin here means that the right one
      // ran empty.
      return {e.detail == LOCATION_LEFT_BIN ? kRightBinEmpty : kLeftBinEmpty};
    case DISCROBOT_EVENT_QUICK_PICK: return {QuickPickWords(e), EventKind::kDetail};
    default: return {};
  }
}

void Observer::TraceEvent(const discrobot_event &e, const Shown &shown, uint64_t ms) {
  const std::string robot = e.robot;
  switch (e.kind) {
    case DISCROBOT_EVENT_OPERATION_STARTED:
      trace_.Instant(robot, Track::kJob, std::string("Robot_") + e.text, "call", ms, Args(e));
      break;
    case DISCROBOT_EVENT_OPERATION_REFUSED:
      trace_.Instant(robot, Track::kJob, std::string("Robot_") + e.text + ": " + ResultName(e.detail),
                     "refused", ms, Args(e));
      break;
    case DISCROBOT_EVENT_JOB_STARTED: job_start_ms_[robot] = ms; break;
    case DISCROBOT_EVENT_JOB_ENDED: {
      const auto it = job_start_ms_.find(robot);
      // A slice needs both ends, so it is drawn only when the job ends: started at 1200 and ended
      // at 5200, it spans those 4000 ms. If no start was seen, it has zero length at the end time.
      const uint64_t start = it == job_start_ms_.end() ? ms : it->second;
      trace_.Slice(robot, Track::kJob, "library job: " + JobEndOf(e.detail), "library", start, ms, Args(e));
      if (it != job_start_ms_.end()) job_start_ms_.erase(it);
      break;
    }
    case DISCROBOT_EVENT_COMMAND_SENT:
      trace_.Instant(robot, Track::kCommands, OpName(e.opcode), "command", ms, Args(e));
      break;
    case DISCROBOT_EVENT_COMMAND_FINISHED:
      trace_.Instant(robot, Track::kCommands, OpName(e.opcode) + " carried out", "command done", ms,
                     Args(e));
      break;
    case DISCROBOT_EVENT_STATUS_POLLED: trace_.Instant(robot, Track::kPolls, "status", "poll", ms); break;
    case DISCROBOT_EVENT_STATUS_CHANGED: break;  // the levels below
    case DISCROBOT_EVENT_BINS_EMPTY:
      trace_.Instant(robot, Track::kRecoveries, "input bins empty", "error", ms, Args(e));
      break;
    case DISCROBOT_EVENT_COVER_OPENED:
      trace_.Instant(robot, Track::kRecoveries, "cover opened", "error", ms, Args(e));
      break;
    case DISCROBOT_EVENT_COVER_CLOSED:
      trace_.Instant(robot, Track::kRecoveries, "cover closed", "error", ms, Args(e));
      break;
    case DISCROBOT_EVENT_ERROR_CLEARED:
      trace_.Instant(robot, Track::kRecoveries, e.flags ? "error clear: flags left" : "error cleared",
                     "recovery detail", ms, Args(e));
      break;
    default:
      if (!shown.words.empty())
        trace_.Instant(robot, Track::kRecoveries, shown.words,
                       shown.kind == EventKind::kDetail ? "recovery detail" : "recovery", ms, Args(e));
      break;
  }
  // With robot_state 0 the event leaves these three levels as they last stood.
  if (e.robot_state != 0) {
    trace_.Level(robot, Track::kRobotState, RobotStateWords(e), ms);
    trace_.Level(robot, Track::kPrinterTray, std::string("tray ") + (e.printer_tray ? e.printer_tray : '?'),
                 ms);
    trace_.Level(robot, Track::kRecorderTray, e.recorder_tray == 'O' ? "open" : "closed", ms);
  }
  SampleArm(robot, ms);
}

void Observer::Watch(const std::string &robot, JobAlarm *alarm) {
  {
    std::lock_guard hold(mutex_);
    // Replaces an earlier watch of this robot along with its untaken events. Since told starts out
    // false, the first event afterwards rings the alarm whatever state it carries.
    watched_[robot] = Watched{{}, alarm};
  }
  // Called after the lock is released, so the hook may itself use the observer.
  if (hooks_.watched) hooks_.watched(robot);
}

// Taking the mutex waits out a ring in progress, so once this returns the observer no longer
// touches the alarm and its owner may destroy it.
void Observer::Unwatch(const std::string &robot) {
  std::lock_guard hold(mutex_);
  watched_.erase(robot);
}

void Observer::Ring(const std::string &robot) {
  std::lock_guard hold(mutex_);
  const auto it = watched_.find(robot);
  if (it != watched_.end() && it->second.alarm) it->second.alarm->Ring();
}

// The follower looks at the job's state and error and acts on them alone:
// a look that would find both as the last one did, the job still running,
// finds nothing to do, and needs no waking. Every change of them comes with
// an event (the library tells a status change with the values it stores),
// told before the thread that made it waits.
void Observer::RingOnNews(Watched &w, const discrobot_event &e) {
  // If the last event told state 4 and error 0, another with the same values does not ring, but
  // one with a new error does. A job's end rings even when both values are unchanged.
  const bool news = e.kind == DISCROBOT_EVENT_JOB_ENDED || !w.told || e.state != w.state || e.error != w.error;
  w.told = true;
  w.state = e.state;
  w.error = e.error;
  if (news && w.alarm) w.alarm->Ring();
}

std::vector<Event> Observer::Take(const std::string &robot) {
  std::lock_guard hold(mutex_);
  const auto it = watched_.find(robot);
  // The exchange empties the queue but leaves the watch, its alarm and the last told state in
  // place.
  return it == watched_.end() ? std::vector<Event>{} : std::exchange(it->second.events, {});
}

void Observer::Push(EventKind kind, const std::string &robot, const std::string &text, uint64_t ms) {
  // Uses find rather than operator[], which would create a watch for a robot nobody follows.
  const auto it = watched_.find(robot);
  if (it != watched_.end()) it->second.events.push_back(Event{ms, kind, robot, text});
}

void Observer::NoteTray(const std::string &robot, bool close) {
  std::lock_guard hold(mutex_);
  // The host makes this call itself, so there is no event tick to convert and the current time is
  // used.
  const uint64_t ms = now_();
  const std::string text = close ? "recorder tray closed" : "recorder tray opened";
  Push(EventKind::kTray, robot, text, ms);
  if (!trace_.on()) return;
  trace_.Instant(robot, Track::kCommands, text, "callback", ms);
  SampleArm(robot, ms);
}

void Observer::NoteHost(const std::string &robot, const std::string &name, uint64_t start_ms,
                        uint64_t end_ms, nlohmann::json args) {
  if (trace_.on()) trace_.Slice(robot, Track::kJob, name, "host", start_ms, end_ms, std::move(args));
  // Runs whether or not the trace is on, after the slice has been written.
  if (hooks_.step_done) hooks_.step_done(robot, name);
}

void Observer::SampleArm(const std::string &robot, uint64_t ms) {
  if (!sim_ || robot.empty()) return;
  discrobot_sim_robot_state st{};
  // If the simulator does not know the robot or fails otherwise, st holds no reading, so the arm's
  // level stays as it was.
  if (discrobot_sim_get_robot_state(sim_, robot.c_str(), &st) != DISCROBOT_SIM_OK) return;
  trace_.Level(robot, Track::kArm, "arm at " + SimLocationWord(st.arm_position), ms);
}

}  // namespace cli
