#include "host/publish_run.h"

#include <algorithm>
#include <utility>

#include "host/background.h"
#include "host/spooler.h"
#include "words/codes.h"

namespace cli {

namespace {

// A disc number the run's small record can keep; one beyond it is kept as
// not known (the simulator's are far below).
uint32_t KeptId(uint32_t id) { return id <= record::kLargestDiscId ? id : 0; }

}  // namespace

std::string OutputWord(uint32_t output, bool kiosk) {
  if (output != LOCATION_DEFAULT) return LocationWord(output);
  return kiosk ? "reject" : "left bin";
}

PublishRun::PublishRun(Session &session, PublishSettings settings, RecordSink &sink)
    : s_(session), settings_(std::move(settings)), sink_(sink), alarm_(session.MakeJobAlarm()) {}

bool PublishRun::Stopping() const { return cancel_.load() || (stop_when_ && stop_when_()); }

void PublishRun::Progress() {
  record::RunProgress p;
  p.done = done_;
  p.discs = settings_.discs;
  p.published = published_;
  p.rejected = rejected_;
  p.recovered = recoveries_.size() + cleared_.size();
  p.phase = phase_;
  p.elapsed_ms = s_.NowMs() - start_ms_;
  p.virtual_time = s_.virtual_time();
  p.speed = s_.speed();
  sink_.Take(p);
}

void PublishRun::Tell(record::DiscStep step, uint32_t disc) { TellRecording(step, disc, std::nullopt); }

void PublishRun::TellRecording(record::DiscStep step, uint32_t disc, std::optional<int> exit) {
  sink_.Take(record::DiscEvent{step, disc, s_.NowMs(), exit});
  Progress();
}

// The job's repairs so far in the run's lists, in place of what an earlier
// look at the same job put there: the progress line counts a recovery as
// soon as it is told.
void PublishRun::TakeIn(const Marks &m, const JobResult &r) {
  auto take = [](std::vector<std::string> &list, size_t mark, const std::vector<std::string> &job) {
    list.resize(mark);
    list.insert(list.end(), job.begin(), job.end());
  };
  take(recoveries_, m.recoveries, r.recoveries);
  take(cleared_, m.cleared, r.cleared);
  take(repairs_, m.repairs, r.repairs);
}

void PublishRun::Stopped(const std::string &n, const std::string &step, const Cause &cause) {
  const uint32_t standing = cause.standing != cause.error ? cause.standing : 0;
  stop_ = {true, cause.end, cause.error, standing, n + " (" + step + ")", cause.refusal, cause.status, std::nullopt};
  record::RunStopped told;
  told.disc = static_cast<uint32_t>(records_.size()) + 1;  // the disc under way
  told.step = step;
  told.end = cause.end;
  told.error = cause.error;
  told.error_name = cause.error ? SystemErrorName(cause.error) : "";
  told.refusal = cause.refusal;
  told.status = cause.status;
  told.ms = s_.NowMs();
  told.standing = standing;
  told.dropped = cause.dropped;
  told.next = NextStep(step, cause);
  stop_.told = told;
  sink_.Take(told);
}

// " (disc 8, on the robot's floor)", when the world saw which discs fell.
static std::string FellText(const std::vector<uint32_t> &fell) {
  if (fell.empty()) return "";
  std::string text = fell.size() == 1 ? " (disc " : " (discs ";
  for (size_t i = 0; i < fell.size(); ++i) text += (i ? ", " : "") + std::to_string(fell[i]);
  return text + ", on the robot's floor)";
}

// What the operator does about a stop, then how the run goes on: the same
// publish for the discs not finished, with --clear-first when the robot
// stands in an error or a disc of the run is left in the recorder or the
// printer. A dropped disc is the operator's to pick up, and its error to
// clear once it is: --clear-first never clears it.
std::string PublishRun::NextStep(const std::string &step, const Cause &cause) const {
  const std::string &robot = settings_.robot;
  const std::string number = RobotNumber(s_, robot);
  std::string fix;
  bool clear = false;
  RobotStatusRecord st{};
  const bool in_error = Robot_GetRobotStatus(robot.c_str(), &st) == RES_SUCCESS && st.dwSystemState == SYSSTATE_ERROR;
  if (cause.dropped) {
    const std::string where = DropWhere(cause.error);
    fix = "pick up the disc that fell" + (where.empty() ? "" : " " + where) + FellText(cause.fell) +
          (in_error ? " and clear the robot's error with discrobot clear-error " + number : "");
  } else if (cause.failures_in_a_row) {
    fix = "check the recorder, the blank discs and the recording";
  } else if (!cause.refusal.empty() && step == "record") {
    fix = "mend the recording command (--record-cmd)";
  } else if (cause.error == SYSERR_DISC_OUT) {
    fix = "refill the input bin";
  } else if (cause.error == SYSERR_COVER_OPEN) {
    fix = "close the cover";
  } else if (cause.error >= SYSERR_CARTRIDGE1_EMPTY && cause.error <= SYSERR_CARTRIDGE3_EMPTY) {
    fix = "replace the empty ink cartridge";
  } else if (cause.error == SYSERR_CARTRIDGE_CODE) {
    fix = "check the ink cartridges";
  } else if (cause.end == JobEnd::kTimedOut) {
    fix = step == "print" ? "look at the printer" : "see why the robot did not finish the step";
  } else if (cause.end == JobEnd::kGivenUp || (cause.error == 0 && !cause.refusal.empty())) {
    fix = "see that the robot is on and connected";
  } else if (cause.error != 0) {
    fix = "see to the robot: " + SystemErrorMeaning(cause.error);
  }
  // The error of a dropped disc is cleared once it is picked up, above.
  clear = in_error && !cause.dropped;
  // A disc of the run left where the next run's first disc goes.
  if (s_.world().KnowsDiscs())
    clear = clear || s_.world().CountAt(robot, DISCROBOT_SIM_LOC_RECORDER).value_or(0) > 0 ||
            s_.world().CountAt(robot, DISCROBOT_SIM_LOC_PRINTER).value_or(0) > 0;
  else
    clear = clear || step != "load";
  const uint32_t rest = settings_.discs - done_;
  return (fix.empty() ? "" : fix + ", then ") + "run publish" + (clear ? " --clear-first" : "") + " --discs " +
         std::to_string(rest) + " for the rest";
}

// A step's call refused while the robot stands in an error: clears an error
// that clearing can help, within the retries. True when the call can be
// made again.
bool PublishRun::Recover(const std::string &label, const std::string &call, uint32_t error, int &clears) {
  if (!HostClearable(error) || clears >= settings_.retries) return false;
  ++clears;
  const std::string name = SystemErrorName(error);
  sink_.Take(record::ErrorClearing{label, s_.NowMs(), error, call});
  cleared_.push_back(label + ": " + name);
  repairs_.push_back(label + ": " + name + " cleared by the host, the step tried again");
  const bool idle = ClearAndWait(s_, settings_.robot, [this] { return Stopping(); });
  Progress();
  return idle;
}

// Starts a movement with its call and follows it; false when the run must
// stop. A call refused because the robot stands in an error is made again
// once the error is cleared, as a job's own errors are.
bool PublishRun::Step(const std::string &n, const std::string &step, const std::string &call,
                      const std::function<uint32_t()> &start_job) {
  const std::string label = n + ": " + step;
  const std::string &robot = settings_.robot;
  int clears = 0;      // errors cleared for this step, before and in its job
  uint32_t first = 0;  // the first error the step met: the cause of its stop
  for (;;) {
    JobWatch watch(s_, robot, alarm_.get());
    const uint64_t start = s_.NowMs();
    const uint32_t result = start_job();
    if (result == RES_SUCCESS) {
      s_.Pace();
      const Marks marks = Mark();
      JobPolicy p;
      p.retries = settings_.retries - clears;
      p.show_commands = false;
      p.show_states = false;
      p.cancelled = [this] { return Stopping(); };
      p.on_poll = [this, marks](const JobResult &so_far) {
        TakeIn(marks, so_far);
        Progress();
      };
      const JobResult r = FollowJob(watch, sink_, label, p, start);
      TakeIn(marks, r);
      if (r.end == JobEnd::kDone && !r.dropped) return true;
      if (first == 0) first = r.first_error;
      Cause cause;
      cause.end = r.end;
      cause.error = first ? first : r.error;
      if (r.dropped) {
        // A disc that fell is the cause whatever came first: it is what
        // the operator must see to. Its error says so, or the world saw it
        // on the floor (and the job may even have gone on).
        cause.error = IsDrop(r.error) ? r.error : IsDrop(first) ? first : 0;
        if (!cause.error)
          cause.refusal = r.fell.empty() ? "a disc fell onto the robot's floor" : "a disc fell" + FellText(r.fell);
      }
      cause.standing = r.end == JobEnd::kRobotError ? r.standing : r.error;
      cause.dropped = r.dropped;
      cause.fell = r.fell;
      cause.status = JobExitStatus(r);
      Stopped(n, step, cause);
      return false;
    }
    RobotStatusRecord st{};
    if (Robot_GetRobotStatus(robot.c_str(), &st) != RES_SUCCESS) st = {};
    const uint32_t error = st.dwSystemState == SYSSTATE_ERROR ? st.dwSystemError : SYSERR_NONE;
    const bool in_error = error != SYSERR_NONE;
    if (in_error && first == 0) first = error;
    // Only a refusal that the error can explain: a call refused for its
    // arguments would be refused again.
    const bool error_refusal = result == RES_GENERAL_ERROR || result == RES_ROBOT_NOT_IDLE;
    if (in_error && error_refusal && Recover(label, call, error, clears)) continue;
    if (Stopping()) return false;
    std::string refusal = call + " refused with " + std::to_string(result) + " " + ResultName(result);
    if (!in_error)
      refusal += ": " + ResultAdvice(result);
    else if (clears > 0 && HostClearable(error))
      refusal += " after " + std::to_string(clears) + (clears == 1 ? " clearing" : " clearings") + " (--retry " +
                 std::to_string(settings_.retries) + ")";
    Cause cause;
    cause.dropped = IsDrop(error);
    cause.error = cause.dropped ? error : first;
    cause.standing = error;
    cause.refusal = refusal;
    cause.status = in_error ? kExitRobotError : kExitRefused;
    Stopped(n, step, cause);
    return false;
  }
}

// Records the disc in the recorder: the user's command (its exit status
// says whether the disc is good), or a simulated recording.
PublishRun::Recording PublishRun::Record(uint32_t number, const DiscRecord &disc) {
  if (!settings_.record_cmd.empty()) {
    const ShellEnd end = RunShellCommand(settings_.record_cmd, {{"DISCROBOT_DISC", std::to_string(number)},
                                                               {"DISCROBOT_DISC_ID", std::to_string(disc.id)},
                                                               {"DISCROBOT_ROBOT", settings_.robot}});
    return {end.status == 0, end.status, end.could_run};
  }
  // Half a second at a time, looking whether to stop; on the run's alarm
  // the looks that find nothing wake no one (kMostLooks at most).
  for (uint32_t left = settings_.record_ms; left > 0 && !Stopping();) {
    uint32_t waited = left;
    if (left >= 500)
      waited = 500 * s_.WaitOn(alarm_.get(), 500, std::min<uint32_t>(left / 500, kMostLooks));
    else
      s_.Sleep(left);
    left -= waited;
    Progress();
  }
  return {std::find(settings_.failing.begin(), settings_.failing.end(), number) == settings_.failing.end(),
          std::nullopt, true};
}

bool PublishRun::Print(const std::string &n) {
  const std::string &robot = settings_.robot;
  if (!PrintLabel(robot)) {
    Cause cause;
    cause.end = JobEnd::kGivenUp;
    cause.refusal = "the label print could not be sent to \"" + robot + "\"";
    cause.status = kExitRefused;
    Stopped(n, "print", cause);
    return false;
  }
  const uint64_t start = s_.NowMs();
  const uint32_t result = Robot_WaitForPrinting(robot.c_str());
  s_.Pace();
  s_.observer().NoteHost(robot, n + ": print", start, s_.NowMs(), {{"result", result}});
  if (result == RES_SUCCESS) return true;
  Cause cause;
  if (result == SYSERR_WAITING_FOR_PRINTER) {
    cause.end = JobEnd::kTimedOut;
    cause.error = result;
    cause.standing = result;
    cause.status = kExitTimeout;
  } else {
    cause.end = JobEnd::kGivenUp;
    cause.refusal = "Robot_WaitForPrinting failed with " + DescribeResult(result);
    cause.status = kExitRefused;
  }
  Stopped(n, "print", cause);
  return false;
}

// One disc through the robot; false when the run must stop.
bool PublishRun::Publish(uint32_t number, DiscRecord &disc) {
  const std::string &robot = settings_.robot;
  const std::string n = "disc " + std::to_string(number);
  const uint64_t start = s_.NowMs();
  phase_ = "loading the recorder";
  const uint32_t clear = std::exchange(clear_drive_, false) ? 1 : 0;
  if (!Step(n, "load", "Robot_LoadDrive",
            [&] { return Robot_LoadDrive(robot.c_str(), 0, 0, LOCATION_DEFAULT, clear); }))
    return false;
  disc.id = KeptId(s_.world().LastDiscAt(robot, DISCROBOT_SIM_LOC_RECORDER));
  Tell(record::DiscStep::kLoaded, number);
  phase_ = "recording";
  const uint64_t record_start = s_.NowMs();
  const Recording recording = Record(number, disc);
  const bool good = recording.good;
  s_.observer().NoteHost(robot, n + ": record", record_start, s_.NowMs(), {{"good", good}});
  if (Stopping()) {
    Tell(record::DiscStep::kInterrupted, number);
    return false;
  }
  if (!recording.could_run) {
    // No disc can be recorded: the disc stays in the recorder, blank, and
    // the run stops before it takes another.
    Cause cause;
    cause.end = JobEnd::kGivenUp;
    cause.refusal = "the recording command could not run" +
                    (recording.exit && *recording.exit >= 0 ? " (exit " + std::to_string(*recording.exit) + ")" : "");
    cause.status = kExitIncomplete;
    Stopped(n, "record", cause);
    return false;
  }
  failed_in_a_row_ = good ? 0 : failed_in_a_row_ + 1;
  if (!good) {
    // Straight to the reject, unprinted: wherever it lands, even among
    // published discs, the missing label tells it.
    TellRecording(record::DiscStep::kRecordingFailed, number, recording.exit);
    phase_ = "rejecting";
    if (!Step(n, "reject", "Robot_UnLoadDrive", [&] { return Robot_UnLoadDrive(robot.c_str(), 0, 0, LOCATION_REJECT); }))
      return false;
    disc.fate = record::Fate::kRejected;
    ++rejected_;
    if (failed_in_a_row_ >= kFailuresInARow && number < settings_.discs) {
      // Discs that fail one after another say the recorder, the discs or
      // the command is at fault: the run stops before it spoils more.
      Done(number, disc, start);
      Cause cause;
      cause.end = JobEnd::kGivenUp;
      cause.refusal = std::to_string(kFailuresInARow) + " recordings failed in a row (discs " +
                      std::to_string(number - kFailuresInARow + 1) + " to " + std::to_string(number) + ")";
      cause.status = kExitIncomplete;
      cause.failures_in_a_row = true;
      Stopped(n, "record", cause);
      return false;
    }
  } else {
    TellRecording(record::DiscStep::kRecorded, number, recording.exit);
    phase_ = "to the printer";
    if (!Step(n, "to the printer", "Robot_LoadPrinterFromDrive",
              [&] { return Robot_LoadPrinterFromDrive(robot.c_str(), 0, 0); }))
      return false;
    // A recovery on the way may have brought another disc: the run's disc
    // is the one that is printed.
    if (const uint32_t in_printer = KeptId(s_.world().LastDiscAt(robot, DISCROBOT_SIM_LOC_PRINTER)))
      disc.id = in_printer;
    phase_ = "printing";
    Progress();
    if (!Print(n)) return false;
    Tell(record::DiscStep::kPrinted, number);
    phase_ = "to the output";
    if (!Step(n, "unload", "Robot_UnLoadPrinter",
              [&] { return Robot_UnLoadPrinter(robot.c_str(), settings_.output); }))
      return false;
    disc.fate = record::Fate::kPublished;
    ++published_;
  }
  Done(number, disc, start);
  return true;
}

void PublishRun::Done(uint32_t number, DiscRecord &disc, uint64_t start) {
  const uint64_t took = s_.NowMs() - start;
  disc.ms = static_cast<uint32_t>(std::min<uint64_t>(took, UINT32_MAX));
  ++done_;
  sink_.Take(record::DiscDone{number, disc.fate, s_.NowMs(), took});
  Progress();
}

// How the run ended, in words, and its exit status.
std::pair<std::string, int> PublishRun::Ending() {
  if (Stopping() || (stop_.stopped && stop_.end == JobEnd::kCancelled)) {
    // Between jobs: nothing runs, but a command may still be on its way.
    if (!stop_.stopped) s_.world().Settle(settings_.robot);
    const std::string why = cancel_.load() || !stop_why_ ? std::string() : stop_why_();
    return {why.empty() ? "cancelled" : "cancelled " + why, kExitInterrupted};
  }
  // Every disc went through; a rejected one was not published.
  if (!stop_.stopped) return {"finished", rejected_ ? kExitIncomplete : kExitOk};
  // The disc, the step, and what the robot or the library said.
  std::string ending = "stopped at " + stop_.where + ": ";
  if (stop_.error)
    ending += "robot error " + std::to_string(stop_.error) + " " + SystemErrorName(stop_.error) + ": " +
              SystemErrorMeaning(stop_.error) + (stop_.refusal.empty() ? "" : "; ");
  if (stop_.error || !stop_.refusal.empty())
    ending += stop_.refusal;
  else
    ending += JobEndWord(stop_.end);
  if (stop_.standing)
    ending += "; the robot's status now shows " + std::to_string(stop_.standing) + " " + SystemErrorName(stop_.standing);
  return {ending, stop_.status};
}

// Where each disc of the run ended, in its record, and how many discs each
// place holds. Place by place, each place's discs sorted and looked up by
// the run's discs: no map of all the robot's discs is made, and the most
// held at once is one place's list.
std::vector<record::PlaceCount> PublishRun::PlaceDiscs() {
  // Of two discs of the run that are one disc of the world, the later is
  // the one a place lists.
  uint32_t largest = 0;
  for (const DiscRecord &d : records_) largest = std::max<uint32_t>(largest, d.id);
  std::vector<bool> seen(size_t{largest} + 1, false);
  for (size_t i = records_.size(); i-- > 0;) {
    DiscRecord &d = records_[i];
    d.listed = d.id && !seen[d.id];
    if (d.id) seen[d.id] = true;
  }
  std::vector<record::PlaceCount> counts;
  for (uint32_t index = 0; index < std::size(kDiscPlaces); ++index) {
    std::vector<uint32_t> ids = s_.world().DiscsAt(settings_.robot, kDiscPlaces[index]);
    if (ids.empty()) continue;
    std::sort(ids.begin(), ids.end());
    record::PlaceCount count{index, 0, 0};
    for (DiscRecord &d : records_) {
      if (!d.id || !std::binary_search(ids.begin(), ids.end(), uint32_t{d.id})) continue;
      d.place = index;
      count.run += d.listed;
    }
    count.others = static_cast<uint32_t>(ids.size()) - count.run;
    counts.push_back(count);
  }
  for (DiscRecord &d : records_) d.listed = d.listed && d.place != record::kNoPlace;
  return counts;
}

record::RunSummary PublishRun::Summary(const std::string &ending, int status, uint64_t total) {
  record::RunSummary r;
  r.robot = settings_.robot;
  r.ending = ending;
  r.ok = status == kExitOk;
  r.status = status;
  r.stop = stop_.told;
  if (stop_.told) {
    r.next = stop_.told->next;
  } else if (status == kExitInterrupted && done_ < settings_.discs) {
    Cause cancelled;
    cancelled.end = JobEnd::kCancelled;
    r.next = NextStep("", cancelled);
  }
  r.discs = settings_.discs;
  r.published = published_;
  r.rejected = rejected_;
  r.recoveries = recoveries_;
  r.cleared = cleared_;
  r.repairs = repairs_;
  r.records = &records_;
  r.total_ms = total;
  r.virtual_time = s_.virtual_time();
  if (!s_.world().KnowsDiscs()) return r;
  r.places = PlaceDiscs();
  r.accounted = s_.world().AllAccounted(settings_.robot);
  return r;
}

int PublishRun::Run() {
  const std::string &robot = settings_.robot;
  MakeReady(s_, robot, "publish", Needs{true, true}, settings_.clear_first, sink_);
  // Where it is not known whether the recorder holds a disc, the library
  // looks.
  clear_drive_ = settings_.clear_first && (!s_.world().KnowsDiscs() ||
                                           s_.world().CountAt(robot, DISCROBOT_SIM_LOC_RECORDER).value_or(0) > 0);
  uint32_t options = 0;
  Robot_GetRobotOptions(robot.c_str(), &options);
  const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
  const std::string recording = !settings_.record_cmd.empty()
                                    ? "by: " + settings_.record_cmd
                                    : "simulated, " + Duration(settings_.record_ms) + " each";
  sink_.Take(record::PublishStarted{robot, s_.where(), OutputWord(settings_.output, kiosk), recording,
                                    settings_.discs, kiosk, settings_.failing});
  start_ms_ = s_.NowMs();
  records_.reserve(settings_.discs);
  for (uint32_t n = 1; n <= settings_.discs && !Stopping(); ++n) {
    DiscRecord disc;
    const bool on = Publish(n, disc);
    records_.push_back(disc);
    if (!on) break;
  }
  const uint64_t total = s_.NowMs() - start_ms_;
  const auto [ending, status] = Ending();
  sink_.Take(Summary(ending, status, total));
  return status;
}

}  // namespace cli
