// A whole publishing run: each disc goes from the input bin into the
// recorder, is recorded, goes to the printer, is printed and goes to the
// output, or to the reject when its recording failed.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "background.h"
#include "codes.h"
#include "commands.h"
#include "common.h"
#include "discrobot/robot.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace publish_cmd {

// Optional fields tell "not given" from a given value, so that Configure can fall back on the
// scenario. SetUp keeps the struct in a shared pointer, because the functions it returns read it
// after SetUp has ended.
struct PublishArgs {
  std::string robot;
  std::optional<uint32_t> discs;
  double record_s = -1;                // --record-time; <0: not given
  std::optional<uint32_t> record_ms;   // --record-ms, the old name in milliseconds
  std::string record_cmd;
  std::optional<std::vector<uint32_t>> failed_recordings;
  std::string output = "";  // left, right, reject, default; empty: as the scenario or default
  bool kiosk = false;
  int retries = 2;
};

// RunPublish makes one for each disc it starts and Publish fills it on the way. An empty fate
// means that the disc did not get to its end; its ms is then still 0.
struct DiscRecord {
  uint32_t number = 0;  // in the run, from 1
  uint32_t id = 0;      // the simulator's disc number, 0 when not known
  std::string fate;     // "published", "rejected", or how the run stopped
  std::string why;
  uint64_t ms = 0;
};

// The time per disc of the discs that got to their end.
struct Times {
  // These mean something only once timed is above 0; until then least is 0 without being a real
  // time.
  uint64_t least = 0, most = 0, sum = 0;
  uint32_t timed = 0;
  void Add(uint64_t ms) {
    // The first time sets least outright, since a minimum with the initial 0 would stay 0. Adding
    // 50000 and then 40000 gives least 40000, most 50000 and an average of 45000.
    least = timed ? std::min(least, ms) : ms;
    most = std::max(most, ms);
    sum += ms;
    ++timed;
  }
  uint64_t Average() const { return timed ? sum / timed : 0; }
  std::string Text() const {
    if (!timed) return "-";
    if (timed == 1) return Duration(sum);
    if (least == most) return Duration(least) + " each";
    return Duration(Average()) + " on average (" + Duration(least) + " to " + Duration(most) + ")";
  }
};

// The state of one run and the steps that change it. It refers to the session and the output
// without owning them, so both must outlive it.
struct Run {
  Run(Session &session, Output &output_to, std::string name)
      : s(session), out(output_to), robot(std::move(name)) {}

  Session &s;
  Output &out;
  std::string robot;
  uint32_t discs = 12;
  uint32_t record_ms = 20000;
  std::string record_cmd;
  // Numbers in the run, from 1, not the simulator's disc ids. Only simulated recordings look at
  // them.
  std::vector<uint32_t> failing;
  uint32_t output = LOCATION_DEFAULT;
  int retries = 2;
  uint64_t start_ms = 0;
  // After each finished disc, done is the sum of published and rejected. The disc under way counts
  // in none of the three.
  uint32_t done = 0, published = 0, rejected = 0;
  std::vector<std::string> recoveries;  // by the library
  std::vector<std::string> cleared;     // by the host
  std::vector<std::string> repairs;     // both, in order
  // What the summary tells of the discs: a run of thousands keeps their
  // times as a range and only the discs that were not published.
  Times times;
  std::vector<DiscRecord> not_published;
  std::string phase;
  // Read it only when stopped_by_job is set. Step copies the job's result here, and Print fills in
  // a result of its own when the printer takes too long.
  JobResult stopped;  // the job that stopped the run, if one did
  bool stopped_by_job = false;

  // The mean time of the finished discs, times the discs still to do. With 3 of 12 done after 180
  // s that is 60 s each, so 540 s left; at speed 150 the user waits 3.6 s for them. Time already
  // spent on the disc under way is in the mean too, so the estimate grows within a disc and falls
  // when it is done.
  std::string Eta() const {
    // Without a finished disc there is no mean, and the division below would be by zero.
    if (done == 0) return "";
    const uint64_t per = (s.NowMs() - start_ms) / done;
    const uint64_t left = per * (discs - done);
    if (s.virtual_time() && s.speed() > 0)
      return ", ~" + Duration(static_cast<uint64_t>(static_cast<double>(left) / s.speed())) + " left";
    return ", ~" + Duration(left) + (s.virtual_time() ? " of robot time" : "") + " left";
  }

  void Progress() {
    constexpr uint32_t kWidth = 24;
    // Multiplied before dividing, or the whole-number division would give 0 until the last disc: 5
    // of 12 gives 5 * 24 / 12 = 10 marks. done never passes discs, so filled stays within kWidth
    // and the subtraction below cannot wrap.
    const uint32_t filled = discs ? done * kWidth / discs : kWidth;
    std::string bar(filled, '#');
    bar += std::string(kWidth - filled, '.');
    char text[256];
    // The disc shown is the one under way, done + 1, held at discs once the last is finished. A
    // text too long for the buffer is cut, not overrun.
    std::snprintf(text, sizeof text, "[%s] %u/%u  published %u, rejected %u, recovered %zu  disc %u: %s%s",
                  bar.c_str(), done, discs, published, rejected, recoveries.size() + cleared.size(),
                  done + 1 > discs ? discs : done + 1, phase.c_str(), Eta().c_str());
    out.Progress(text);
  }

  // fine: a step within a disc's way, which a terminal's progress line
  // shows instead.
  void Event(const std::string &text, nlohmann::json j, bool fine = true) {
    // On a terminal only the events with fine false get a line of their own; elsewhere each event
    // does. The object below goes to the output in either case.
    if (!fine || !out.terminal()) out.Line(Stamp(s.NowMs()) + text);
    j["t"] = JsonSeconds(s.NowMs());
    out.Object(j);
    Progress();
  }

  // The run reports each step itself, so the job's own commands and states are turned off. The
  // retries count for each job anew, not for the whole run. on_poll holds this Run's address, so
  // the Run must stay in place while a job is followed.
  JobPolicy Policy() {
    JobPolicy p;
    p.retries = retries;
    p.show_commands = false;
    p.show_states = false;
    p.on_poll = [this] { Progress(); };
    return p;
  }

  // Starts a movement with its call and follows it; false when the run
  // must stop.
  bool Step(const std::string &label, const std::string &call, const std::function<uint32_t()> &start_job) {
    const uint64_t start = s.NowMs();
    const uint32_t result = start_job();
    // A call the library refuses leaves the whole run by exception, without a summary. A job that
    // started and then ended badly returns false instead, and the summary follows.
    if (result != RES_SUCCESS) throw Refused(call, result);
    s.Pace();
    const JobResult r = FollowJob(s, out, robot, label, Policy(), start);
    // Collected before the end is looked at, so that the summary also counts the recoveries of the
    // job that stopped the run.
    recoveries.insert(recoveries.end(), r.recoveries.begin(), r.recoveries.end());
    cleared.insert(cleared.end(), r.cleared.begin(), r.cleared.end());
    repairs.insert(repairs.end(), r.repairs.begin(), r.repairs.end());
    if (r.end == JobEnd::kDone) return true;
    stopped = r;
    stopped_by_job = true;
    return false;
  }

  // Gives 0 on a real robot and for an empty place, and callers take 0 as "not known". Of several
  // discs it takes the last one listed.
  uint32_t DiscIn(uint32_t location) const {
    if (!s.sim()) return 0;
    uint32_t ids[4] = {}, count = 0;
    discrobot_sim_discs_at(s.sim(), robot.c_str(), location, ids, 4, &count);
    return count ? ids[count - 1] : 0;
  }

  // Records the disc in the recorder: the user's command (its exit status
  // says whether the disc is good), or a simulated recording.
  bool Record(const DiscRecord &disc) {
    // With a command, neither the recording time nor the list of failing discs is used. The call
    // blocks until the command ends, so the progress line stands still meanwhile. A command that
    // cannot be run or is killed by a signal counts as a failed recording, like a nonzero exit
    // status.
    if (!record_cmd.empty())
      return RunShellCommand(record_cmd, {{"DISCROBOT_DISC", std::to_string(disc.number)},
                                          {"DISCROBOT_DISC_ID", std::to_string(disc.id)},
                                          {"DISCROBOT_ROBOT", robot}});
    // Slept in slices of at most 500 ms, so that Ctrl-C is noticed soon and the progress line
    // moves: 1200 ms goes as 500, 500 and 200. A time of 0 skips the loop.
    for (uint32_t left = record_ms; left > 0 && !Interrupted();) {
      const uint32_t step = std::min<uint32_t>(left, 500);
      s.Sleep(step);
      left -= step;
      Progress();
    }
    // An interrupted recording gets here too and may give true, so the caller must ask
    // Interrupted() before it uses the result.
    return std::find(failing.begin(), failing.end(), disc.number) == failing.end();
  }

  bool Print(const std::string &label) {
    if (!PrintLabel(robot)) throw Failure(kExitRefused, "the label print could not be sent to \"" + robot + "\"");
    const uint64_t start = s.NowMs();
    const uint32_t result = Robot_WaitForPrinting(robot.c_str());
    s.Pace();
    // Noted before the result is judged, so a wait that failed is noted as well.
    s.observer().NoteHost(robot, label, start, s.NowMs(), {{"result", result}});
    if (result == RES_SUCCESS) return true;
    // Only a printer that is still not ready ends the run in the ordinary way, with a summary;
    // other failures are thrown. No followed job exists here, so the lines below make up the
    // result that Ending reads.
    if (result != SYSERR_WAITING_FOR_PRINTER) throw Refused("Robot_WaitForPrinting", result);
    stopped.end = JobEnd::kTimedOut;
    stopped.error = result;
    stopped_by_job = true;
    return false;
  }

  // One disc through the robot; false when the run must stop.
  bool Publish(DiscRecord &disc) {
    const std::string n = "disc " + std::to_string(disc.number);
    const uint64_t start = s.NowMs();
    phase = "loading the recorder";
    if (!Step(n + ": load", "Robot_LoadDrive",
              [&] { return Robot_LoadDrive(robot.c_str(), 0, 0, LOCATION_DEFAULT, 0); }))
      return false;
    // Asked only after the load has ended, when the disc lies in the recorder. The id is kept,
    // since the disc moves on from there.
    disc.id = DiscIn(DISCROBOT_SIM_LOC_RECORDER);
    const std::string id = disc.id ? " (disc no. " + std::to_string(disc.id) + ")" : "";
    Event(n + id + ": in the recorder", {{"event", "loaded"}, {"disc", disc.number}, {"id", disc.id}});
    phase = "recording";
    const uint64_t record_start = s.NowMs();
    const bool good = Record(disc);
    s.observer().NoteHost(robot, n + ": record", record_start, s.NowMs(), {{"good", good}});
    // Must come before the test of good. Ctrl-C in a terminal also reaches the recording command,
    // whose failure would send the disc to the reject, and a simulated recording cut short can
    // count as good.
    if (Interrupted()) {
      Event(n + ": interrupted while recording; the disc stays in the recorder",
            {{"event", "interrupted"}, {"disc", disc.number}}, false);
      return false;
    }
    if (!good) {
      Event(n + ": recording failed; to the reject", {{"event", "recording-failed"}, {"disc", disc.number}});
      phase = "rejecting";
      // The fate and the counter are set only after the movement has ended well. If it stops, the
      // disc stays without a fate and is listed as unfinished.
      if (!Step(n + ": reject", "Robot_UnLoadDrive",
                [&] { return Robot_UnLoadDrive(robot.c_str(), 0, 0, LOCATION_REJECT); }))
        return false;
      disc.fate = "rejected";
      disc.why = "recording failed";
      ++rejected;
    } else {
      Event(n + ": recorded", {{"event", "recorded"}, {"disc", disc.number}});
      phase = "to the printer";
      if (!Step(n + ": to the printer", "Robot_LoadPrinterFromDrive",
                [&] { return Robot_LoadPrinterFromDrive(robot.c_str(), 0, 0); }))
        return false;
      phase = "printing";
      // Print waits inside the library without polling, so the new phase has to be shown before it
      // starts.
      Progress();
      if (!Print(n + ": print")) return false;
      Event(n + ": printed", {{"event", "printed"}, {"disc", disc.number}});
      phase = "to the output";
      if (!Step(n + ": unload", "Robot_UnLoadPrinter",
                [&] { return Robot_UnLoadPrinter(robot.c_str(), output); }))
        return false;
      disc.fate = "published";
      ++published;
    }
    // From the start of the load to the arrival at the output or the reject, with the recording
    // and any recoveries in it.
    disc.ms = s.NowMs() - start;
    // Raised before the event, whose progress line then already counts this disc.
    ++done;
    Event(n + id + ": " + disc.fate + " in " + Duration(disc.ms),
          {{"event", disc.fate}, {"disc", disc.number}, {"id", disc.id}, {"seconds", JsonSeconds(disc.ms)}},
          false);
    return true;
  }
};

// The column widths go with the dashes of the rule in ShowSummaryText; change them together. A
// longer value is not cut at its column but pushes the right border out.
std::string Row(const std::string &name, const std::string &value) {
  char text[256];
  std::snprintf(text, sizeof text, "  | %-17s | %-44s |", name.c_str(), value.c_str());
  return text;
}

// The run as the options and the scenario's "publish" settings make it.
void Configure(Run &run, const PublishArgs &a, const nlohmann::json &cfg) {
  // For most settings the command line comes first, then the scenario, then a built-in default.
  run.discs = a.discs.value_or(cfg.value("discs", 12u));
  // --record-time wins over --record-ms when both are given. 2.5 seconds become 2500 ms, and a
  // given 0 counts as given, because only a negative value means "not given".
  run.record_ms = a.record_s >= 0 ? static_cast<uint32_t>(a.record_s * 1000)
                                  : a.record_ms.value_or(cfg.value("record_ms", 20000u));
  run.record_cmd = a.record_cmd;
  // A list from the command line replaces the scenario's; the two are not merged. Entries of the
  // scenario's list that are not unsigned whole numbers are passed over.
  if (a.failed_recordings)
    run.failing = *a.failed_recordings;
  else if (cfg.contains("failed_recordings") && cfg.at("failed_recordings").is_array())
    for (const auto &n : cfg.at("failed_recordings"))
      if (n.is_number_unsigned()) run.failing.push_back(n.get<uint32_t>());
  run.retries = a.retries;
  const std::string output = !a.output.empty() ? a.output : cfg.value("output", std::string("default"));
  run.output = ParseLocation(output, "output");
  if (run.output == LOCATION_PRINTER) throw Failure(kExitUsage, "the output cannot be the printer");
  // The option itself lets 0 through; checking here catches a 0 from the scenario as well.
  if (run.discs == 0) throw Failure(kExitUsage, "--discs must be 1 or more");
}

// How the run ended, in words, and its exit status.
std::pair<std::string, int> Ending(Session &s, const Run &run) {
  // Asked first, so that a run the user broke off is reported as cancelled even if its last job
  // also ended with an error.
  if (Interrupted() || (run.stopped_by_job && run.stopped.end == JobEnd::kCancelled)) {
    // Between jobs: nothing runs, but a command may still be on its way.
    if (!run.stopped_by_job) s.SettleSim(run.robot);
    return {"cancelled by Ctrl-C", kExitInterrupted};
  }
  if (!run.stopped_by_job) return {"finished", kExitOk};
  const JobResult &r = run.stopped;
  std::string ending = "stopped: ";
  // A robot error says more than the way the job ended, so the end's word is used only when there
  // is no error number.
  if (r.error)
    ending += "robot error " + std::to_string(r.error) + " " + SystemErrorName(r.error) + ": " +
              SystemErrorMeaning(r.error);
  else
    ending += JobEndWord(r.end);
  return {ending, JobExitStatus(r)};
}

void ShowSummaryText(Session &s, Output &out, const Run &run, const std::string &ending, int status,
                     uint64_t total) {
  std::string rejected_text = std::to_string(run.rejected);
  std::string rejected_list;
  for (const DiscRecord &d : run.not_published)
    if (d.fate == "rejected") rejected_list += (rejected_list.empty() ? "" : ", ") + std::to_string(d.number);
  if (!rejected_list.empty()) rejected_text += " (recording failed: disc " + rejected_list + ")";
  const size_t recovered = run.recoveries.size() + run.cleared.size();
  const std::string recovered_text =
      std::to_string(recovered) + " (by the library " + std::to_string(run.recoveries.size()) +
      ", errors cleared " + std::to_string(run.cleared.size()) + ")";
  out.Line("");
  out.Line("publishing run " + ending);
  if (!run.repairs.empty()) {
    out.Line("recoveries:");
    for (const std::string &r : run.repairs) out.Line("  " + r);
  }
  // A simulated robot's discs are shown after every run, a real robot's only when the run did not
  // end well and discs may still lie inside it.
  if (status != kExitOk || s.sim()) ShowDiscPlaces(s, out, run.robot);
  const std::string rule = "  +-------------------+----------------------------------------------+";
  out.Line(rule);
  out.Line(Row("discs published", std::to_string(run.published) + " of " + std::to_string(run.discs)));
  out.Line(Row("discs rejected", rejected_text));
  out.Line(Row("errors recovered", recovered_text));
  out.Line(Row("time per disc", run.times.Text()));
  out.Line(Row("total", Duration(total) + (s.virtual_time() ? " of robot time" : "")));
  out.Line(rule);
}

// Lists only the discs that were not published, so its size does not grow with a long run that
// goes well. An unfinished disc shows 0 seconds.
nlohmann::json SummaryObject(Session &s, const Run &run, const std::string &ending, int status, uint64_t total) {
  nlohmann::json discs = nlohmann::json::array();
  for (const DiscRecord &d : run.not_published)
    discs.push_back({{"disc", d.number}, {"id", d.id}, {"fate", d.fate.empty() ? "unfinished" : d.fate},
                     {"seconds", JsonSeconds(d.ms)}});
  const Times &times = run.times;
  nlohmann::json summary = {{"event", "summary"},
                            {"robot", run.robot},
                            {"ending", ending},
                            {"ok", status == kExitOk},
                            {"discs", run.discs},
                            {"published", run.published},
                            {"rejected", run.rejected},
                            {"recovered", run.recoveries.size() + run.cleared.size()},
                            {"recoveries", run.recoveries},
                            {"cleared", run.cleared},
                            {"seconds_per_disc", times.timed ? JsonSeconds(times.Average()) : 0.0},
                            {"seconds_per_disc_least", JsonSeconds(times.least)},
                            {"seconds_per_disc_most", JsonSeconds(times.most)},
                            {"seconds", JsonSeconds(total)},
                            {"not_published", discs}};
  if (s.sim()) {
    summary["places"] = DiscPlacesJson(s, run.robot);
    summary["accounted"] = discrobot_sim_check_discs(s.sim(), run.robot.c_str()) == DISCROBOT_SIM_OK;
  }
  return summary;
}

int RunPublish(Session &s, Output &out, const PublishArgs &a) {
  const nlohmann::json &cfg = s.scenario_settings();
  Run run(s, out, s.Resolve(!a.robot.empty() ? a.robot : cfg.value("robot", std::string())));
  // Wrong settings throw here, before any disc has moved.
  Configure(run, a, cfg);
  if (a.kiosk) Robot_SetRobotOptions(run.robot.c_str(), OPTION_KIOSK_MODE);
  uint32_t options = 0;
  // Read back rather than taken from --kiosk, because the option only turns the mode on and the
  // robot may be in it already. The default output depends on it: the reject in kiosk mode,
  // otherwise the left bin.
  Robot_GetRobotOptions(run.robot.c_str(), &options);
  const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
  const std::string out_word = run.output != LOCATION_DEFAULT ? LocationWord(run.output)
                               : kiosk                         ? "reject"
                                                               : "left bin";
  const std::string recording = !run.record_cmd.empty() ? "by: " + run.record_cmd
                                                        : "simulated, " + Duration(run.record_ms) + " each";
  out.Line("publishing " + std::to_string(run.discs) + (run.discs == 1 ? " disc" : " discs") + " on " +
           run.robot + ", on " + s.where());
  out.Line(std::string("  input: ") + (kiosk ? "right bin, then left (kiosk mode)" : "right bin") +
           "; output: " + out_word + "; failed recordings: reject; recording " + recording);
  out.Object({{"event", "publish"}, {"robot", run.robot}, {"discs", run.discs}, {"kiosk", kiosk},
              {"output", out_word}, {"failed_recordings", run.failing}});
  // Set before the first disc, since both Eta and the total count from it.
  run.start_ms = s.NowMs();
  for (uint32_t n = 1; n <= run.discs && !Interrupted(); ++n) {
    DiscRecord disc;
    disc.number = n;
    const bool on = run.Publish(disc);
    // An unfinished disc is left out, as its 0 ms would become the least time and lower the
    // average.
    if (!disc.fate.empty()) run.times.Add(disc.ms);
    // Done before the loop may break, so that the disc that stopped the run is in the summary too.
    // Rejected discs are kept here as well.
    if (disc.fate != "published") run.not_published.push_back(disc);
    if (!on) break;
  }
  out.EndProgress();
  // Taken before Ending, which may still let the simulator settle; that time is not part of the
  // run.
  const uint64_t total = s.NowMs() - run.start_ms;
  const auto [ending, status] = Ending(s, run);
  ShowSummaryText(s, out, run, ending, status, total);
  // Made only for --json: it places every disc of the robot.
  if (s.json()) out.Object(SummaryObject(s, run, ending, status, total));
  return status;
}

Invocation SetUp(CommandOptions &o) {
  auto a = std::make_shared<PublishArgs>();
  o.Robot(a->robot);
  o.Number("--discs", a->discs, 0, 1000000, "N", "how many discs (default 12, or the scenario's)");
  o.Seconds("--record-time", a->record_s, "simulated recording time per disc, in seconds (default 20)");
  o.Number("--record-ms", a->record_ms, 0, 0xFFFFFFFF, "MS", "simulated recording time per disc, in milliseconds");
  // Still accepted when typed.
  o.Hide("--record-ms");
  o.Text("--record-cmd", a->record_cmd, "COMMAND",
         "record each disc with this shell command (exit 0: good); it sees DISCROBOT_DISC, "
         "DISCROBOT_DISC_ID and DISCROBOT_ROBOT; its output goes to standard error");
  o.Numbers("--fail", a->failed_recordings, "N,...",
            "simulated recordings that fail, by disc number in the run (1,2,...)");
  o.Text("--output", a->output, "PLACE",
         "where published discs go: left, right, reject, or default (left bin; reject in kiosk mode)");
  o.Flag("--kiosk", a->kiosk, "kiosk mode: input from both bins, output to the reject");
  o.Number("--retry", a->retries, 0, 1000, "robot errors to clear per job before stopping the run");
  // The three functions returned share the arguments and keep them alive. They read them only when
  // called, so they see the values that parsing has put there.
  return {[a](Session &s, Output &out) { return RunPublish(s, out, *a); },
          // On a terminal the run is paced so that its progress can be watched.
          [](const Session &s) { return s.terminal() && !s.json() ? 150.0 : 0.0; },
          [a] { return std::string(a->record_cmd.empty() ? "" : "--record-cmd"); }};
}

}  // namespace publish_cmd
}  // namespace

const Command kPublishCommand{"publish", "a whole publishing run: record, print and sort N discs",
                              "discrobot publish\ndiscrobot publish USB002 --discs 5 --output right\n"
                              "discrobot publish USB002 --record-cmd 'wodim dev=/dev/sr0 image.iso'\n"
                              "discrobot --json publish --discs 3 --fail 2",
                              publish_cmd::SetUp};

}  // namespace cli
