// A whole publishing run: each disc goes from the input bin into the
// recorder, is recorded, goes to the printer, is printed and goes to the
// output, or to the reject unprinted when its recording failed.
//
// A disc has one name in everything the run shows: "disc N", its place in
// the run's order, from 1. The simulator's own disc numbers are kept only
// to find where each disc of the run ended.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "host/background.h"
#include "words/codes.h"
#include "commands/commands.h"
#include "commands/common.h"
#include "discrobot/robot.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace publish_cmd {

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

struct DiscRecord {
  uint32_t number = 0;  // in the run, from 1: the disc's name in all output
  uint32_t id = 0;      // the simulator's disc number, 0 when not known; never shown
  std::string fate;     // "published" or "rejected"; empty while unfinished
  uint64_t ms = 0;
};

// Why the run stopped before its end.
struct Stop {
  bool stopped = false;
  JobEnd end = JobEnd::kDone;
  uint32_t error = 0;   // the robot's error, when it stood in one
  std::string where;    // "disc 2 (to the printer)"
  std::string refusal;  // the library call that refused the step, with its result
  int status = kExitOk;
};

// Where the run's lists stood when a job began.
struct Marks {
  size_t recoveries = 0, cleared = 0, repairs = 0;
};

struct Run {
  Run(Session &session, Output &output_to, std::string name)
      : s(session), out(output_to), robot(std::move(name)) {}

  Session &s;
  Output &out;
  std::string robot;
  uint32_t discs = 12;
  uint32_t record_ms = 20000;
  std::string record_cmd;
  std::vector<uint32_t> failing;
  uint32_t output = LOCATION_DEFAULT;
  int retries = 2;
  uint64_t start_ms = 0;
  uint32_t done = 0, published = 0, rejected = 0;
  std::vector<std::string> recoveries;  // by the library
  std::vector<std::string> cleared;     // by the host
  std::vector<std::string> repairs;     // both, in order
  // Every disc of the run, small (its fate fits the string's own room): the
  // summary names each disc by its place and fate.
  std::vector<DiscRecord> records;
  std::string phase;
  Stop stop;

  std::string Eta() const {
    if (done == 0) return "";
    const uint64_t per = (s.NowMs() - start_ms) / done;
    const uint64_t left = per * (discs - done);
    if (s.virtual_time() && s.speed() > 0)
      return ", ~" + Duration(static_cast<uint64_t>(static_cast<double>(left) / s.speed())) + " left";
    return ", ~" + Duration(left) + (s.virtual_time() ? " of robot time" : "") + " left";
  }

  // Where the run is first, to fit 80 columns; its counts after that when
  // the terminal is wide enough for them.
  void Progress() {
    constexpr uint32_t kWidth = 20;
    const uint32_t filled = discs ? done * kWidth / discs : kWidth;
    std::string bar(filled, '#');
    bar += std::string(kWidth - filled, '.');
    char text[256], counts[128];
    std::snprintf(text, sizeof text, "[%s] %u/%u  disc %u: %s%s", bar.c_str(), done, discs,
                  done + 1 > discs ? discs : done + 1, phase.c_str(), Eta().c_str());
    std::snprintf(counts, sizeof counts, "  published %u, rejected %u, recovered %zu", published, rejected,
                  recoveries.size() + cleared.size());
    out.Progress(text, counts);
  }

  // fine: a step within a disc's way, which a terminal's progress line
  // shows instead.
  void Event(const std::string &text, nlohmann::json j, bool fine = true) {
    if (!fine || !out.terminal()) out.Line(Stamp(s.NowMs()) + text);
    j["t"] = JsonSeconds(s.NowMs());
    out.Object(j);
    Progress();
  }

  Marks Mark() const { return {recoveries.size(), cleared.size(), repairs.size()}; }

  // The job's repairs so far in the run's lists, in place of what an
  // earlier poll of the same job put there: the progress line counts a
  // recovery as soon as its line is shown.
  void TakeIn(const Marks &m, const JobResult &r) {
    auto take = [](std::vector<std::string> &list, size_t mark, const std::vector<std::string> &job) {
      list.resize(mark);
      list.insert(list.end(), job.begin(), job.end());
    };
    take(recoveries, m.recoveries, r.recoveries);
    take(cleared, m.cleared, r.cleared);
    take(repairs, m.repairs, r.repairs);
  }

  void Stopped(const std::string &n, const std::string &step, JobEnd end, uint32_t error, std::string refusal,
               int status) {
    stop = {true, end, error, n + " (" + step + ")", std::move(refusal), status};
  }

  RobotStatusRecord Status() const {
    RobotStatusRecord st{};
    if (Robot_GetRobotStatus(robot.c_str(), &st) != RES_SUCCESS) st = {};
    return st;
  }

  // A step's call refused while the robot stands in an error: clears an
  // error that clearing can help, within --retry. True when the call can
  // be made again.
  bool Recover(const std::string &label, const std::string &call, uint32_t error, int &clears) {
    if (!HostClearable(error) || clears >= retries) return false;
    ++clears;
    const std::string name = SystemErrorName(error);
    out.Line(Stamp(s.NowMs()) + label + ": " + call + " refused: clearing error " + std::to_string(error) + " " +
             name + "; trying again");
    out.Object({{"event", "clear"}, {"job", label}, {"t", JsonSeconds(s.NowMs())}, {"error", error},
                {"error_name", name}, {"refused", call}});
    cleared.push_back(label + ": " + name);
    repairs.push_back(label + ": " + name + " cleared by the host, the step tried again");
    const bool idle = ClearAndWait(s, robot);
    Progress();
    return idle;
  }

  // Starts a movement with its call and follows it; false when the run
  // must stop. A call refused because the robot stands in an error is
  // made again once the error is cleared, as a job's own errors are.
  bool Step(const std::string &n, const std::string &step, const std::string &call,
            const std::function<uint32_t()> &start_job) {
    const std::string label = n + ": " + step;
    int clears = 0;  // errors cleared for this step, before and in its job
    for (;;) {
      const uint64_t start = s.NowMs();
      const uint32_t result = start_job();
      if (result == RES_SUCCESS) {
        s.Pace();
        const Marks marks = Mark();
        JobPolicy p;
        p.retries = retries - clears;
        p.show_commands = false;
        p.show_states = false;
        p.on_poll = [this, marks](const JobResult &so_far) {
          TakeIn(marks, so_far);
          Progress();
        };
        const JobResult r = FollowJob(s, out, robot, label, p, start);
        TakeIn(marks, r);
        if (r.end == JobEnd::kDone) return true;
        Stopped(n, step, r.end, r.error, "", JobExitStatus(r));
        return false;
      }
      const RobotStatusRecord st = Status();
      const uint32_t error = st.dwSystemState == SYSSTATE_ERROR ? st.dwSystemError : SYSERR_NONE;
      const bool in_error = error != SYSERR_NONE;
      // Only a refusal that the error can explain: a call refused for its
      // arguments would be refused again.
      const bool error_refusal = result == RES_GENERAL_ERROR || result == RES_ROBOT_NOT_IDLE;
      if (in_error && error_refusal && Recover(label, call, error, clears)) continue;
      if (Interrupted()) return false;
      std::string refusal = call + " refused with " + std::to_string(result) + " " + ResultName(result);
      if (!in_error)
        refusal += ": " + ResultAdvice(result);
      else if (clears > 0 && HostClearable(error))
        refusal += " after " + std::to_string(clears) + (clears == 1 ? " clearing" : " clearings") +
                   " (--retry " + std::to_string(retries) + ")";
      Stopped(n, step, JobEnd::kRobotError, error, refusal, in_error ? kExitRobotError : kExitRefused);
      return false;
    }
  }

  uint32_t DiscIn(uint32_t location) const { return s.world().LastDiscAt(robot, location); }

  // Records the disc in the recorder: the user's command (its exit status
  // says whether the disc is good), or a simulated recording.
  bool Record(const DiscRecord &disc) {
    if (!record_cmd.empty())
      return RunShellCommand(record_cmd, {{"DISCROBOT_DISC", std::to_string(disc.number)},
                                          {"DISCROBOT_DISC_ID", std::to_string(disc.id)},
                                          {"DISCROBOT_ROBOT", robot}});
    for (uint32_t left = record_ms; left > 0 && !Interrupted();) {
      const uint32_t step = std::min<uint32_t>(left, 500);
      s.Sleep(step);
      left -= step;
      Progress();
    }
    return std::find(failing.begin(), failing.end(), disc.number) == failing.end();
  }

  bool Print(const std::string &n) {
    if (!PrintLabel(robot)) {
      Stopped(n, "print", JobEnd::kGivenUp, 0, "the label print could not be sent to \"" + robot + "\"",
              kExitRefused);
      return false;
    }
    const uint64_t start = s.NowMs();
    const uint32_t result = Robot_WaitForPrinting(robot.c_str());
    s.Pace();
    s.observer().NoteHost(robot, n + ": print", start, s.NowMs(), {{"result", result}});
    if (result == RES_SUCCESS) return true;
    if (result == SYSERR_WAITING_FOR_PRINTER)
      Stopped(n, "print", JobEnd::kTimedOut, result, "", kExitTimeout);
    else
      Stopped(n, "print", JobEnd::kGivenUp, 0, "Robot_WaitForPrinting failed with " + DescribeResult(result),
              kExitRefused);
    return false;
  }

  // One disc through the robot; false when the run must stop.
  bool Publish(DiscRecord &disc) {
    const std::string n = "disc " + std::to_string(disc.number);
    const uint64_t start = s.NowMs();
    phase = "loading the recorder";
    if (!Step(n, "load", "Robot_LoadDrive",
              [&] { return Robot_LoadDrive(robot.c_str(), 0, 0, LOCATION_DEFAULT, 0); }))
      return false;
    disc.id = DiscIn(DISCROBOT_SIM_LOC_RECORDER);
    Event(n + ": in the recorder", {{"event", "loaded"}, {"disc", disc.number}});
    phase = "recording";
    const uint64_t record_start = s.NowMs();
    const bool good = Record(disc);
    s.observer().NoteHost(robot, n + ": record", record_start, s.NowMs(), {{"good", good}});
    if (Interrupted()) {
      Event(n + ": interrupted while recording; the disc stays in the recorder",
            {{"event", "interrupted"}, {"disc", disc.number}}, false);
      return false;
    }
    if (!good) {
      // Straight to the reject, unprinted: wherever it lands, even among
      // published discs, the missing label tells it.
      Event(n + ": recording failed; to the reject, unprinted",
            {{"event", "recording-failed"}, {"disc", disc.number}});
      phase = "rejecting";
      if (!Step(n, "reject", "Robot_UnLoadDrive",
                [&] { return Robot_UnLoadDrive(robot.c_str(), 0, 0, LOCATION_REJECT); }))
        return false;
      disc.fate = "rejected";
      ++rejected;
    } else {
      Event(n + ": recorded", {{"event", "recorded"}, {"disc", disc.number}});
      phase = "to the printer";
      if (!Step(n, "to the printer", "Robot_LoadPrinterFromDrive",
                [&] { return Robot_LoadPrinterFromDrive(robot.c_str(), 0, 0); }))
        return false;
      // A recovery on the way may have brought another disc: the run's
      // disc is the one that is printed.
      if (const uint32_t in_printer = DiscIn(DISCROBOT_SIM_LOC_PRINTER)) disc.id = in_printer;
      phase = "printing";
      Progress();
      if (!Print(n)) return false;
      Event(n + ": printed", {{"event", "printed"}, {"disc", disc.number}});
      phase = "to the output";
      if (!Step(n, "unload", "Robot_UnLoadPrinter",
                [&] { return Robot_UnLoadPrinter(robot.c_str(), output); }))
        return false;
      disc.fate = "published";
      ++published;
    }
    disc.ms = s.NowMs() - start;
    ++done;
    Event(n + ": " + disc.fate + " in " + Duration(disc.ms),
          {{"event", disc.fate}, {"disc", disc.number}, {"seconds", JsonSeconds(disc.ms)}}, false);
    return true;
  }
};

std::string Padded(const std::string &text, size_t width) {
  const size_t used = DisplayWidth(text);
  return used < width ? text + std::string(width - used, ' ') : text;
}

// The summary's box: as wide as its longest value, within 80 columns; a
// value longer than that goes on over more rows.
void ShowBox(Output &out, const std::vector<std::pair<std::string, std::string>> &rows) {
  constexpr size_t kNames = 17, kLeast = 44, kMost = 80 - kNames - 9;
  size_t width = kLeast;
  for (const auto &row : rows) width = std::max(width, std::min(kMost, DisplayWidth(row.second)));
  const std::string rule = "  +" + std::string(kNames + 2, '-') + "+" + std::string(width + 2, '-') + "+";
  out.Line(rule);
  for (const auto &[name, value] : rows) {
    const std::vector<std::string> parts = Fold(value, width);
    for (size_t i = 0; i < parts.size(); ++i)
      out.Line("  | " + Padded(i ? "" : name, kNames) + " | " + Padded(parts[i], width) + " |");
  }
  out.Line(rule);
}

// The run as the options and the scenario's "publish" settings make it.
void Configure(Run &run, const PublishArgs &a, const nlohmann::json &cfg) {
  run.discs = a.discs.value_or(cfg.value("discs", 12u));
  run.record_ms = a.record_s >= 0 ? static_cast<uint32_t>(a.record_s * 1000)
                                  : a.record_ms.value_or(cfg.value("record_ms", 20000u));
  run.record_cmd = a.record_cmd;
  run.retries = a.retries;
  const std::string output = !a.output.empty() ? a.output : cfg.value("output", std::string("default"));
  run.output = ParseLocation(output, "output");
  if (run.output == LOCATION_PRINTER) throw Failure(kExitUsage, "the output cannot be the printer");
  if (run.discs == 0) throw Failure(kExitUsage, "--discs must be 1 or more");
  const std::string range = run.discs == 1 ? "only disc 1" : "discs 1 to " + std::to_string(run.discs);
  if (a.failed_recordings) {
    for (const uint32_t n : *a.failed_recordings)
      if (n == 0 || n > run.discs)
        throw Failure(kExitUsage, "--fail " + std::to_string(n) + ": the run has " + range);
    run.failing = *a.failed_recordings;
  } else if (cfg.contains("failed_recordings") && cfg.at("failed_recordings").is_array()) {
    // The scenario's are for its own run: those past a shorter run's
    // discs are not in this one.
    for (const auto &n : cfg.at("failed_recordings"))
      if (n.is_number_unsigned() && n.get<uint64_t>() <= run.discs) run.failing.push_back(n.get<uint32_t>());
  }
}

// Published discs put in a bin the run takes blank discs from would lie on
// them, and the next disc taken would be a published one.
void CheckOutput(const Run &run, bool kiosk, bool given) {
  const bool right = run.output == LOCATION_RIGHT_BIN;
  if (!right && !(kiosk && run.output == LOCATION_LEFT_BIN)) return;
  const std::string what = given ? "--output " : "the scenario's publish output ";
  const std::string why = kiosk ? "in kiosk mode both bins are inputs" : "the right bin is the input";
  throw Failure(given ? kExitUsage : kExitSetup,
                what + (right ? "right" : "left") + ": " + why +
                    ", and published discs would land on the blank ones; use " +
                    (kiosk ? "reject (the default in kiosk mode)" : "left (the default) or reject"));
}

// How the run ended, in words, and its exit status.
std::pair<std::string, int> Ending(Session &s, const Run &run) {
  const Stop &stop = run.stop;
  if (Interrupted() || (stop.stopped && stop.end == JobEnd::kCancelled)) {
    // Between jobs: nothing runs, but a command may still be on its way.
    if (!stop.stopped) s.SettleSim(run.robot);
    return {"cancelled by Ctrl-C", kExitInterrupted};
  }
  if (!stop.stopped) return {"finished", kExitOk};
  // The disc, the step, and what the robot or the library said.
  std::string ending = "stopped at " + stop.where + ": ";
  if (stop.error)
    ending += "robot error " + std::to_string(stop.error) + " " + SystemErrorName(stop.error) + ": " +
              SystemErrorMeaning(stop.error) + (stop.refusal.empty() ? "" : "; ");
  if (stop.error || !stop.refusal.empty())
    ending += stop.refusal;
  else
    ending += JobEndWord(stop.end);
  return {ending, stop.status};
}

// The discs in one place at the end, by the run's names: the run's discs,
// and a count of those the run did not take.
struct Place {
  uint32_t location = 0;
  std::vector<const DiscRecord *> discs;
  uint32_t others = 0;
};

std::vector<Place> PlacesOf(Session &s, const Run &run) {
  std::map<uint32_t, const DiscRecord *> by_id;
  for (const DiscRecord &d : run.records)
    if (d.id) by_id[d.id] = &d;
  std::map<uint32_t, Place> places;
  for (const auto &[id, location] : s.Discs(run.robot)) {
    Place &p = places[location];
    p.location = location;
    const auto it = by_id.find(id);
    if (it == by_id.end())
      ++p.others;
    else
      p.discs.push_back(it->second);
  }
  std::vector<Place> list;
  for (auto &[location, p] : places) {
    std::sort(p.discs.begin(), p.discs.end(),
              [](const DiscRecord *a, const DiscRecord *b) { return a->number < b->number; });
    list.push_back(p);
  }
  return list;
}

std::string FateOf(const DiscRecord &d) { return d.fate.empty() ? "unfinished" : d.fate; }

// "discs 1-4, 6-12 published; disc 5 rejected, unprinted; 3 not in the run"
std::string PlaceText(const Place &p) {
  std::string text;
  for (const std::string fate : {"published", "rejected", "unfinished"}) {
    std::vector<uint32_t> numbers;
    for (const DiscRecord *d : p.discs)
      if (FateOf(*d) == fate) numbers.push_back(d->number);
    if (numbers.empty()) continue;
    text += (text.empty() ? "" : "; ") + std::string(numbers.size() == 1 ? "disc " : "discs ") + Ranges(numbers) +
            " " + fate + (fate == "rejected" ? ", unprinted" : "");
  }
  if (p.others && text.empty()) return "not in the run";
  if (p.others) text += "; " + std::to_string(p.others) + " not in the run";
  return text;
}

void ShowPlaces(Session &s, Output &out, const Run &run) {
  const std::vector<Place> places = PlacesOf(s, run);
  if (places.empty()) return;
  out.Line("where every disc is:");
  for (const Place &p : places) {
    char head[64];
    std::snprintf(head, sizeof head, "  %-12s %2zu: ", SimLocationWord(p.location).c_str(),
                  p.discs.size() + p.others);
    out.Line(head + PlaceText(p));
  }
  const bool whole = discrobot_sim_check_discs(s.sim(), run.robot.c_str()) == DISCROBOT_SIM_OK;
  out.Line(whole ? "  every disc accounted for" : "  SOME DISCS ARE UNACCOUNTED FOR");
}

// The time per disc of the discs that got to their end.
struct Times {
  uint64_t least = 0, most = 0, sum = 0;
  uint32_t timed = 0;
  uint64_t Average() const { return timed ? sum / timed : 0; }
  std::string Text() const {
    if (!timed) return "-";
    if (timed == 1) return Duration(sum);
    if (least == most) return Duration(least) + " each";
    return Duration(Average()) + " on average (" + Duration(least) + " to " + Duration(most) + ")";
  }
};

Times TimesOf(const Run &run) {
  Times t;
  for (const DiscRecord &d : run.records) {
    if (d.fate.empty()) continue;
    t.least = t.timed ? std::min(t.least, d.ms) : d.ms;
    t.most = std::max(t.most, d.ms);
    t.sum += d.ms;
    ++t.timed;
  }
  return t;
}

void ShowSummaryText(Session &s, Output &out, const Run &run, const std::string &ending, uint64_t total) {
  std::string rejected_text = std::to_string(run.rejected);
  std::vector<uint32_t> rejected_list;
  for (const DiscRecord &d : run.records)
    if (d.fate == "rejected") rejected_list.push_back(d.number);
  if (!rejected_list.empty())
    rejected_text += std::string(" (recording failed: ") + (rejected_list.size() == 1 ? "disc " : "discs ") +
                     Ranges(rejected_list) + ")";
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
  if (s.sim()) ShowPlaces(s, out, run);
  ShowBox(out, {{"discs published", std::to_string(run.published) + " of " + std::to_string(run.discs)},
                {"discs rejected", rejected_text},
                {"errors recovered", recovered_text},
                {"time per disc", TimesOf(run).Text()},
                {"total", Duration(total) + (s.virtual_time() ? " of robot time" : "")}});
}

nlohmann::json SummaryObject(Session &s, const Run &run, const std::string &ending, int status, uint64_t total) {
  const DiscMap places = s.Discs(run.robot);
  nlohmann::json discs = nlohmann::json::array();
  for (const DiscRecord &d : run.records) {
    nlohmann::json disc = {{"disc", d.number}, {"fate", FateOf(d)}, {"seconds", JsonSeconds(d.ms)}};
    if (const auto it = places.find(d.id); it != places.end()) disc["place"] = SimLocationWord(it->second);
    discs.push_back(disc);
  }
  const Times times = TimesOf(run);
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
                            {"seconds", JsonSeconds(total)},
                            {"per_disc", discs}};
  if (s.sim()) {
    nlohmann::json by_place = nlohmann::json::array();
    for (const Place &p : PlacesOf(s, run)) {
      std::vector<uint32_t> numbers;
      for (const DiscRecord *d : p.discs) numbers.push_back(d->number);
      by_place.push_back({{"place", SimLocationWord(p.location)}, {"count", numbers.size() + p.others},
                          {"discs", numbers}, {"others", p.others}});
    }
    summary["places"] = by_place;
    summary["accounted"] = discrobot_sim_check_discs(s.sim(), run.robot.c_str()) == DISCROBOT_SIM_OK;
  }
  return summary;
}

// The "publish" section of a scenario: each of the type the run reads it as.
void CheckPublishKeys(const nlohmann::json &publish, const std::string &name) {
  if (!publish.is_object()) throw Failure(kExitSetup, "scenario " + name + ": \"publish\" must be an object");
  OnlyKeys(publish, {"robot", "discs", "record_ms", "failed_recordings", "output"}, "publish", name);
  auto wrong = [&](const std::string &key, const std::string &what) {
    throw Failure(kExitSetup, "scenario " + name + ": \"publish\": \"" + key + "\" must be " + what);
  };
  for (const char *key : {"robot", "output"})
    if (publish.contains(key) && !publish.at(key).is_string()) wrong(key, "a string");
  if (publish.contains("discs") && !(IsCount(publish.at("discs")) && publish.at("discs").get<uint64_t>() > 0))
    wrong("discs", "a whole number from 1 to 4294967295");
  if (publish.contains("record_ms") && !IsCount(publish.at("record_ms")))
    wrong("record_ms", "a whole number from 0 to 4294967295");
  if (publish.contains("failed_recordings")) {
    const auto &failed = publish.at("failed_recordings");
    if (!failed.is_array() || !std::all_of(failed.begin(), failed.end(), IsCount))
      wrong("failed_recordings", "a list of disc numbers");
  }
}

const ScenarioSection kPublishSection{"publish", CheckPublishKeys};

int RunPublish(Session &s, Output &out, const PublishArgs &a) {
  const nlohmann::json &cfg = s.scenario_section("publish");
  Run run(s, out, s.Resolve(!a.robot.empty() ? a.robot : cfg.value("robot", std::string())));
  Configure(run, a, cfg);
  if (a.kiosk) Robot_SetRobotOptions(run.robot.c_str(), OPTION_KIOSK_MODE);
  uint32_t options = 0;
  Robot_GetRobotOptions(run.robot.c_str(), &options);
  const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
  CheckOutput(run, kiosk, !a.output.empty());
  const std::string out_word = run.output != LOCATION_DEFAULT ? LocationWord(run.output)
                               : kiosk                         ? "reject"
                                                               : "left bin";
  const std::string recording = !run.record_cmd.empty() ? "by: " + run.record_cmd
                                                        : "simulated, " + Duration(run.record_ms) + " each";
  out.Line("publishing " + std::to_string(run.discs) + (run.discs == 1 ? " disc" : " discs") + " on " +
           run.robot + ", on " + s.where());
  out.Line(std::string("  input: ") + (kiosk ? "right bin, then left (kiosk mode)" : "right bin") +
           "; output: " + out_word + "; failed recordings: reject, unprinted; recording " + recording);
  // The one name of a disc, said once.
  out.Line(run.discs == 1 ? "  disc 1: the disc the run takes from the input"
                          : "  disc 1 to " + std::to_string(run.discs) +
                                ": the run's discs, in the order it takes them from the input");
  out.Object({{"event", "publish"}, {"robot", run.robot}, {"discs", run.discs}, {"kiosk", kiosk},
              {"output", out_word}, {"failed_recordings", run.failing}});
  run.start_ms = s.NowMs();
  for (uint32_t n = 1; n <= run.discs && !Interrupted(); ++n) {
    DiscRecord disc;
    disc.number = n;
    const bool on = run.Publish(disc);
    run.records.push_back(disc);
    if (!on) break;
  }
  out.EndProgress();
  const uint64_t total = s.NowMs() - run.start_ms;
  const auto [ending, status] = Ending(s, run);
  ShowSummaryText(s, out, run, ending, total);
  // Made only for --json: it places every disc of the robot.
  if (s.json()) out.Object(SummaryObject(s, run, ending, status, total));
  return status;
}

Invocation SetUp(CommandOptions &o) {
  auto a = std::make_shared<PublishArgs>();
  o.Robot(a->robot);
  o.Number("--discs", a->discs, 1, 1000000, "N", "a number of discs", "how many discs (default 12, or the scenario's)");
  o.Seconds("--record-time", a->record_s, "simulated recording time per disc, in seconds (default 20)");
  o.Number("--record-ms", a->record_ms, 0, 0xFFFFFFFF, "MS", "milliseconds",
           "simulated recording time per disc, in milliseconds");
  o.Hide("--record-ms");
  o.Text("--record-cmd", a->record_cmd, "COMMAND",
         "record each disc with this shell command (exit 0: good); it sees DISCROBOT_DISC, "
         "DISCROBOT_DISC_ID and DISCROBOT_ROBOT; its output goes to standard error");
  o.Numbers("--fail", a->failed_recordings, 1, 0xFFFFFFFF, "N,...", "disc numbers",
            "simulated recordings that fail, by disc number in the run (1 to --discs)");
  o.Text("--output", a->output, "PLACE",
         "where published discs go: left, reject, or default (left bin; reject in kiosk mode); "
         "not a bin discs are taken from",
         // The right bin is the input of every run: never an output.
         PlaceWords({LOCATION_DEFAULT, LOCATION_LEFT_BIN, LOCATION_REJECT}));
  o.Flag("--kiosk", a->kiosk, "kiosk mode: input from both bins, output to the reject");
  o.Number("--retry", a->retries, 0, 1000, "a number of errors",
           "robot errors to clear per step (in its job, or when its call is refused) before stopping the run");
  return {[a](Session &s, Output &out) { return RunPublish(s, out, *a); },
          // On a terminal the run is paced so that its progress can be watched.
          [](const Session &s) { return s.terminal() && !s.json() ? 150.0 : 0.0; },
          [a] { return std::string(a->record_cmd.empty() ? "" : "--record-cmd"); }};
}

}  // namespace publish_cmd
}  // namespace

const Command kPublishCommand{"publish", "a whole publishing run: record, print and sort N discs",
                              "discrobot publish\ndiscrobot publish USB002 --discs 5 --output reject\n"
                              "discrobot publish USB002 --record-cmd 'wodim dev=/dev/sr0 image.iso'\n"
                              "discrobot --json publish --discs 3 --fail 2",
                              publish_cmd::SetUp, &publish_cmd::kPublishSection};

}  // namespace cli
