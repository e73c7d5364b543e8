// The renderings of what a robot is and holds, and of the commands that
// act on it beside a job: status, info, options, list, the printer's
// settings, the device commands, and the commands beside one that holds
// the simulated robots (its line, jobs).
#include <cstdio>

#include "host/render.h"
#include "words/codes.h"
#include "world/scenario.h"

namespace cli {
namespace render {

using nlohmann::json;

// ---- Beside the command that holds the simulated robots

static std::string HolderLine(const record::Holder &h) {
  // Process 0 stands for a holder whose process is not known, so neither its command nor its last
  // step is looked at. Otherwise process 41 with command "burn" and last step "load" reads "held
  // by discrobot process 41 (burn): as it saved them after load".
  if (h.process == 0) return "held by another discrobot command: as it last saved them";
  return "held by discrobot process " + std::to_string(h.process) + (h.command.empty() ? "" : " (" + h.command + ")") +
         (h.last_step.empty() ? ": as they were when it began" : ": as it saved them after " + h.last_step);
}

// Without a holder the object gets no "holder" key at all, so a reader tests for the key, not for
// null. Within it, a null last_step means nothing has been saved since the holder began.
static void AddHolder(json &object, const std::optional<record::Holder> &h) {
  if (!h) return;
  object["holder"] = {{"process", h->process},
                      {"command", h->command},
                      {"last_step", h->last_step.empty() ? json(nullptr) : json(h->last_step)}};
}

// Puts the holder's line before all others, so the reader knows how old the figures are before
// reading them. The list is taken by value, so a caller can pass a temporary or its own lines and
// assign the result back.
static std::vector<std::string> WithHolder(const std::optional<record::Holder> &h, std::vector<std::string> lines) {
  if (h) lines.insert(lines.begin(), HolderLine(*h));
  return lines;
}

void Show(Output &out, const record::HolderGone &r) {
  Emit(out,
       {"discrobot process " + std::to_string(r.process) +
        " has let the simulated robots go: they are as it left them"},
       json{{"event", "released"}, {"process", r.process}});
}

// ---- discrobot jobs

static std::string JobHead(const record::JobListed &j) {
  // Three cases, tested in this order: still running, ended with no status, ended with one. The
  // status is optional so that a job that left none is kept apart from one that ended with 0. Only
  // the last head ends in a colon.
  const std::string process = "process " + std::to_string(j.process);
  if (j.running)
    return j.robot + ": " + j.job + " in " + process + ", running " +
           (j.background ? "in the background" : "in another terminal") +
           (j.last_step.empty() ? "" : "; last step saved: " + j.last_step);
  if (!j.status) return j.robot + ": " + j.job + " of " + process + " ended without telling how (it was killed, or the machine stopped)";
  return j.robot + ": " + j.job + " of " + process + " ended with status " + std::to_string(*j.status) + ":";
}

void Show(Output &out, const record::JobsListed &r) {
  std::vector<std::string> lines;
  // Starting from json::array() makes an empty list print as [] and not as null; with no jobs the
  // text has its one sentence and the JSON an empty array.
  json jobs = json::array();
  if (r.jobs.empty()) lines.push_back("no job is running, and no background job has ended unread");
  for (const record::JobListed &j : r.jobs) {
    lines.push_back(JobHead(j));
    lines.push_back("  " + j.command);
    json object = {{"robot", j.robot},           {"job", j.job},         {"command", j.command},
                   {"process", j.process},       {"background", j.background}, {"running", j.running}};
    // A running job carries last_step, an ended one status and outcome; the keys of the other case
    // are absent, so "running" tells a reader which to expect.
    if (j.running) {
      object["last_step"] = j.last_step.empty() ? json(nullptr) : json(j.last_step);
    } else {
      object["status"] = j.status ? json(*j.status) : json(nullptr);
      json outcome = json::array();
      for (const std::string &text : j.json) {
        // The false turns exceptions off: text that is not valid JSON comes back as a discarded
        // value and is skipped, so one broken line of a job's saved output does not lose the rest
        // of the list.
        json parsed = json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) outcome.push_back(std::move(parsed));
      }
      object["outcome"] = std::move(outcome);
      // The job's own lines are indented under its head; an empty one stays empty and gets no
      // trailing spaces.
      for (const std::string &line : j.text) lines.push_back(line.empty() ? line : "  " + line);
    }
    jobs.push_back(std::move(object));
  }
  Emit(out, lines, json{{"event", "jobs"}, {"jobs", jobs}});
}

// ---- The device and printer commands

// ", error N NAME" when there is one; with meaning, its words too.
static std::string NowState(uint32_t state, uint32_t error, bool meaning) {
  // Begins with "; now " because it is appended to a caller's sentence, never printed alone. An
  // error of 0 means none and adds nothing.
  std::string text = "; now " + SystemStateName(state);
  if (error) text += ", error " + ErrorText(error) + (meaning ? ": " + SystemErrorMeaning(error) : "");
  return text;
}

// The event is named after the command itself, so the commands that come through here share one
// rendering and still differ in the JSON.
void Show(Output &out, const record::ActionSent &r) {
  Emit(out, {r.robot + ": " + r.what}, json{{"event", r.command}, {"robot", r.robot}, {"result", r.result}});
}

void Show(Output &out, const record::ErrorCleared &r) {
  json object = {{"event", "clear-error"},   {"robot", r.robot},
                 {"result", r.result},       {"reset", r.reset},
                 {"state", SystemStateName(r.state)}, {"error", r.error}};
  // With no error to clear, a robot that is idle and has error 0 gets the short "; it is idle";
  // any other state goes through NowState. The key "cleared" appears only on this path, as false,
  // so its absence means that an error was there.
  if (!r.had_error) {
    object["cleared"] = false;
    Emit(out,
         {r.robot + ": no error to clear" + (r.reset ? "; the robotics reset" : "") +
          (r.state == SYSSTATE_IDLE && !r.error ? std::string("; it is idle") : NowState(r.state, r.error, false))},
         object);
    return;
  }
  Emit(out,
       {r.robot + ": error cleared" + (r.reset ? " and the robotics reset" : "") + NowState(r.state, r.error, false)},
       object);
}

void Show(Output &out, const record::DiscsChecked &r) {
  json object = {{"event", "check-discs"},
                 {"robot", r.robot},
                 {"result", r.result},
                 {"seconds", JsonSeconds(r.took_ms)},
                 {"state", SystemStateName(r.state)},
                 {"error", r.error},
                 {"error_name", SystemErrorName(r.error)}};
  std::string found;
  // The bin counts are optional: without them the JSON has no "bins" key and the sentence goes
  // straight from the duration to the state. With 1 and 3 it reads ": right bin 1 disc, left bin
  // 3"; the noun is given once and follows the right bin's count.
  if (r.bins) {
    object["bins"] = {{"right", r.bins->right}, {"left", r.bins->left}};
    found = ": right bin " + std::to_string(r.bins->right) + (r.bins->right == 1 ? " disc" : " discs") +
            ", left bin " + std::to_string(r.bins->left);
  }
  Emit(out, {r.robot + ": bins checked in " + Duration(r.took_ms) + found + NowState(r.state, r.error, true)},
       object);
}

// Declared ahead because the rendering of a wait for printing needs it before its definition,
// which stands with the status helpers.
static std::string TrayWord(uint32_t letter);

void Show(Output &out, const record::PrintingWaited &r) {
  json object = {{"event", "wait-printing"},
                 {"robot", r.robot},
                 {"result", r.result},
                 {"completed", r.completed},
                 {"seconds", JsonSeconds(r.took_ms)}};
  // This case returns early: the text then tells of the tray and not of a wait, though the JSON
  // still carries the result, completed and seconds set above.
  if (!r.under_way) {
    // What the robot shows, not a print that never was.
    object["printing"] = false;
    // The tray is a letter held in a 32-bit number, so 73 must be cast to char to come out as "I"
    // and not as a number.
    object["printer_tray"] = std::string(1, static_cast<char>(r.tray));
    // in_printer is optional: when it is not known, both the key and the words about a disc are
    // left out, so silence is not to be read as an empty tray.
    if (r.in_printer) object["in_printer"] = *r.in_printer;
    std::string shows = "idle, its printer tray " + TrayWord(r.tray);
    if (r.in_printer) shows += *r.in_printer ? " with a disc on it" : ", empty";
    Emit(out, {r.robot + ": no print under way, nothing to wait for: the robot is " + shows}, object);
    return;
  }
  const std::string text =
      r.completed ? r.robot + ": printing completed after " + Duration(r.took_ms)
                  : r.robot + ": the printer did not finish in " + Duration(r.took_ms) + " (" +
                        DescribeResult(r.result) + ")";
  Emit(out, {text}, object);
}

void Show(Output &out, const record::PrintSent &r) {
  Emit(out, {r.robot + ": label print sent"}, json{{"event", "print"}, {"robot", r.robot}, {"sent", true}});
}

static std::string TrayWord(uint32_t letter) {
  // A letter outside the four known ones is shown as itself in quotes, so a new or odd value stays
  // visible in the status.
  switch (letter) {
    case 'I': return "in";
    case 'O': return "out";
    case 'D': return "in, with a disc on it";
    case 'X': return "position unknown";
    default: return std::string("'") + static_cast<char>(letter) + "'";
  }
}

// Only the letter O counts as open; every other value, known or not, reads "not open".
static std::string RecorderWord(uint32_t letter) { return letter == 'O' ? "open" : "not open"; }

// State and error are always there; the other keys come in three groups, each behind its own flag
// (raw, counters, sim). A group that was not read is absent, never zero, so a reader must test for
// the key. SnapshotLines follows the same flags for the text.
static json SnapshotJson(const record::StatusSnapshot &s) {
  json j = {{"state", SystemStateName(s.state)},
            {"state_code", s.state},
            {"error", s.error},
            {"error_name", SystemErrorName(s.error)},
            {"error_meaning", SystemErrorMeaning(s.error)}};
  if (s.raw) {
    j["printer_tray"] = std::string(1, static_cast<char>(s.status2.dwPrinterTray));
    j["recorder_tray"] = std::string(1, static_cast<char>(s.status2.dwStatus72));
    // Two numbers in braces become a JSON array; nlohmann makes an object of a braced list only
    // when each element is a pair that begins with a string.
    j["ink_levels"] = {s.status2.dwLevel1, s.status2.dwLevel2};
    j["counter5"] = s.status2.dwCounter5;
    j["counter6"] = s.status2.dwCounter6;
  }
  if (s.counters) {
    j["counter_max"] = s.counter_max;
    j["counter4"] = s.counter4;
  }
  if (s.sim) {
    const auto &d = s.sim_state.discs;
    j["arm"] = SimLocationWord(s.sim_state.arm_position);
    j["bins"] = {{"left", d.left_bin},       {"right", d.right_bin}, {"reject", d.reject}, {"printer", d.printer},
                 {"recorder", d.recorder}, {"arm", d.arm},         {"floor", d.floor}};
  }
  return j;
}

// watch: one of a watch's, which does not follow counter 5 (it moves with
// the robot's clock, and each second would be a change).
static std::vector<std::string> SnapshotLines(const record::StatusSnapshot &s, bool watch) {
  std::vector<std::string> lines;
  lines.push_back("  state      " + SystemStateName(s.state));
  lines.push_back("  error      " + ErrorText(s.error) + ": " + SystemErrorMeaning(s.error));
  // The number of lines depends on what was read: with raw status there is a printer and a
  // recorder line, without it a single line for both. StatusLineCount therefore builds the lines
  // to count them and does not assume a fixed height.
  if (s.raw) {
    lines.push_back("  printer    tray " + TrayWord(s.status2.dwPrinterTray));
    lines.push_back("  recorder   tray " + RecorderWord(s.status2.dwStatus72));
  } else {
    lines.push_back("  printer    no status now (printing, or the robot does not answer)");
  }
  if (s.sim) {
    const auto &d = s.sim_state.discs;
    lines.push_back("  arm        at " + SimLocationWord(s.sim_state.arm_position) + (d.arm ? ", holding a disc" : ""));
    std::string bins = "  bins       right " + std::to_string(d.right_bin) + ", left " + std::to_string(d.left_bin) +
                       ", reject " + std::to_string(d.reject) + "; in the printer " + std::to_string(d.printer) +
                       ", in the recorder " + std::to_string(d.recorder);
    // Discs on the floor are named only when there are some; the JSON gives the floor count even
    // at 0.
    if (d.floor) bins += ", dropped " + std::to_string(d.floor);
    lines.push_back(bins);
  }
  // The robot's six counters, each on a row with what it counts: on the
  // simulator what the simulated robot counts in it (docs/reference.md);
  // a real robot's firmware does not say, and they are its own.
  std::vector<std::pair<std::string, std::string>> counters;
  // The rows are collected first because which of them comes first depends on the flags: without
  // counters, the row for 5 or 6 leads.
  if (s.counters) {
    counters.emplace_back("1-3: " + std::to_string(s.counter_max),
                          s.sim ? "the largest of discs picked, discs put down and labels printed"
                                : "the largest of the robot's counters 1, 2 and 3");
    counters.emplace_back("4:   " + std::to_string(s.counter4), s.sim ? "commands received" : "the robot's counter 4");
  }
  if (s.raw && !watch)
    counters.emplace_back("5:   " + std::to_string(s.status2.dwCounter5),
                          s.sim ? "seconds of robot time since the robot was made" : "the robot's counter 5");
  if (s.raw) {
    counters.emplace_back("6:   " + std::to_string(s.status2.dwCounter6),
                          s.sim ? "robotics resets" : "the robot's counter 6");
  }
  // The label goes on whichever row is first; the blanks on the others are as wide as the label,
  // 13 characters, so the values stay in one column.
  for (size_t i = 0; i < counters.size(); ++i)
    lines.push_back(std::string(i == 0 ? "  counters   " : "             ") + counters[i].first + ", " +
                    counters[i].second);
  if (s.raw)
    lines.push_back("  ink        " + std::to_string(s.status2.dwLevel1) + ", " + std::to_string(s.status2.dwLevel2) +
                    " (of 40; 255: unknown)");
  return lines;
}

// Does not go through Emit, because a redraw has to rewind before the first new line is written. A
// change to the number of lines printed here must be made in StatusLineCount too.
void Show(Output &out, const record::StatusShown &r) {
  json j = SnapshotJson(r.snapshot);
  j["event"] = "status";
  j["robot"] = r.robot;
  // Only a watch has a time: "t" in the JSON and the stamp before the robot's name in the text.
  if (r.watch) j["t"] = JsonSeconds(r.ms);
  AddHolder(j, r.holder);
  if (out.json()) {
    out.Object(j);
    return;
  }
  std::vector<std::string> lines = SnapshotLines(r.snapshot, r.watch);
  // The robot's line goes in first and the holder's after it, both at the front, so the holder's
  // line ends up on top.
  lines.insert(lines.begin(), r.watch ? Stamp(r.ms) + r.robot : r.robot);
  lines = WithHolder(r.holder, lines);
  // lines_before is the height of the block shown earlier, which may differ from the new one's, as
  // the snapshot's flags and the holder can change between two readings.
  if (r.redraw) out.Rewind(r.lines_before);
  for (const std::string &line : lines) out.Line(line);
}

void Show(Output &out, const record::StatusLive &r) {
  std::vector<std::string> pieces = {Stamp(r.ms) + "live", ", unchanged since " + Seconds(r.since_ms)};
  // An until_ms of 0 means the watch has no end, and the piece is left out.
  if (r.until_ms) pieces.push_back(", until " + Seconds(r.until_ms));
  pieces.push_back("; Ctrl-C stops");
  out.Progress(Fitted(out, pieces));
}

void Show(Output &out, const record::InfoShown &r) {
  // The type is a single character; a string of length 1 makes it a letter in the JSON, where a
  // bare char would be written as a number.
  const std::string type(1, r.robot_type);
  json object = {{"event", "info"},
                 {"robot", r.robot},
                 {"model", r.model},
                 {"model_kind", r.model_kind},
                 {"base_model", r.base_model},
                 {"capabilities", {r.capabilities[0], r.capabilities[1], r.capabilities[2]}},
                 {"info_text", r.info_text},
                 {"robot_type", type},
                 {"status51", r.status51},
                 {"driver_file", r.driver_file}};
  AddHolder(object, r.holder);
  // The holder's line comes above the robot's name here, as in the status and the list; in the
  // JSON it is the "holder" key.
  Emit(out,
       WithHolder(r.holder, {r.robot,
        "  model        " + r.model +
            (r.base_model ? " (first model)" : " (later model, kind " + std::to_string(r.model_kind) + ")"),
        "  firmware     \"" + r.info_text + "\", robot type '" + type + "'",
        std::string("  capabilities ") + (r.capabilities[0] ? "all three" : "none of the three"),
        std::string("  driver file  ") + (r.driver_file.empty() ? "(not known)" : r.driver_file)}),
       object);
}

// Whether the setting holds for the commands after: the library forgets it
// at each discovery, so the command line keeps it and sets it again.
static std::string OptionsKeptLine(const record::OptionsShown &r) {
  // The order of the tests matters. An empty keeps means there is nowhere to keep the setting,
  // which rules out the other sentences. set_now comes before kept, so a setting made by this very
  // command is not described as an earlier command's. What is left is the robot's starting
  // setting.
  if (r.keeps.empty()) return "  (the setting is the library's: it holds for the rest of this command's run)";
  if (r.set_now) return "  (kept " + r.keeps + ": each later command sets it again once it has found the robot)";
  if (r.kept)
    return "  (as set in an earlier command and kept " + r.keeps +
           ": each command sets it again once it has found the robot)";
  return "  (as the robot starts; kiosk mode set with --kiosk is kept " + r.keeps + " for the later commands)";
}

// In the JSON, "keeps" says only whether there is a place to keep the setting, while the text
// names that place; "kept" says whether a setting is in fact kept.
void Show(Output &out, const record::OptionsShown &r) {
  Emit(out,
       {r.robot + ": kiosk mode " + (r.kiosk ? "on" : "off"),
        r.kiosk ? "  discs from the input bin come from the right bin, then the left once it is empty;\n"
                  "  unloaded discs go to the reject unless a bin is named"
                : "  discs from the input bin come from the right bin; unloaded discs go to the left bin\n"
                  "  unless another place is named",
        OptionsKeptLine(r)},
       json{{"event", "options"},
            {"robot", r.robot},
            {"options", r.options},
            {"kiosk", r.kiosk},
            {"kept", r.kept},
            {"keeps", !r.keeps.empty()}});
}

void Show(Output &out, const record::FreshWorld &r) {
  using Why = record::FreshWorld::Why;
  // Exactly one of the three reasons completes the sentence; a new value of Why needs its words
  // here and its name in the JSON below, where anything but the first two falls to "another
  // scenario".
  std::string line = "a fresh simulated world from " + r.scenario + ": ";
  if (r.why == Why::kNoneKept) line += "no robots were kept for it yet";
  if (r.why == Why::kChanged) line += "it has changed since its robots were kept";
  if (r.why == Why::kOther)
    line += "the robots kept in " + r.state_file + " are of " + r.other + ", and this command's take their place";
  json object = {{"event", "fresh-world"},
                 {"scenario", r.scenario},
                 {"why", r.why == Why::kNoneKept ? "none kept" : r.why == Why::kChanged ? "changed" : "another scenario"},
                 {"state_file", r.state_file}};
  // With no robots kept there is no earlier scenario to name, so the key is left out.
  if (r.why != Why::kNoneKept) object["kept_scenario"] = r.other;
  Emit(out, {line}, object);
}

void Show(Output &out, const record::RobotList &r) {
  json robots = json::array();
  std::vector<std::string> lines = {std::to_string(r.robots.size()) + (r.robots.size() == 1 ? " robot" : " robots") +
                                    " on " + r.where + ":"};
  for (const record::ListedRobot &robot : r.robots) {
    json j = {{"number", robot.number},
              {"robot", robot.robot},
              {"model", robot.model},
              {"state", SystemStateName(robot.state)},
              {"error", robot.error},
              {"error_name", SystemErrorName(robot.error)},
              {"kiosk", robot.kiosk},
              {"input", robot.input},
              {"output", robot.output}};
    std::string discs;
    // The right bin's count decides whether discs are shown at all; once it is there, a missing
    // left or reject count is shown as 0.
    if (robot.right) {
      j["discs"] = {{"right", *robot.right}, {"left", robot.left.value_or(0)}, {"reject", robot.reject.value_or(0)}};
      discs = "; discs: right " + std::to_string(*robot.right) + ", left " + std::to_string(robot.left.value_or(0)) +
              ", reject " + std::to_string(robot.reject.value_or(0));
    }
    robots.push_back(j);
    std::string state = SystemStateName(robot.state);
    if (robot.error) state += " (" + SystemErrorName(robot.error) + ")";
    // Two lines a robot, to fit 80 columns: who it is, then its bins.
    char line[512];
    // The widths are minimums: a robot name longer than 24 characters is printed whole and pushes
    // the rest of its line to the right. snprintf cuts at 511 characters, so a very long name
    // cannot overrun the buffer.
    std::snprintf(line, sizeof line, "  %d  %-24s %-13s %-6s %s", robot.number, robot.robot.c_str(),
                  robot.model.c_str(), state.c_str(), robot.kiosk ? "kiosk" : "");
    std::string head = line;
    // The padding and an empty kiosk column leave blanks at the end; this cuts them. The robot's
    // number is always in the line, so there is a last character that is not a blank.
    head.erase(head.find_last_not_of(' ') + 1);
    lines.push_back(head);
    lines.push_back("     in: " + robot.input + "; out: " + robot.output + discs);
  }
  json list = {{"event", "list"}, {"where", r.where}, {"robots", robots}};
  // Queues that did not answer get one line of text together but an object each in the JSON, with
  // the attempts made and the reason. The "silent" key is there only when there are some.
  if (!r.silent.empty()) {
    lines.push_back(SilentQueuesText(r.silent));
    json silent = json::array();
    for (const record::SilentQueue &q : r.silent)
      silent.push_back({{"queue", q.queue}, {"attempts", q.attempts}, {"why", q.why}});
    list["silent"] = silent;
  }
  AddHolder(list, r.holder);
  Emit(out, WithHolder(r.holder, lines), list);
}

static json SettingsJson(const PrinterSettings &p) {
  return {{"resolution", p.Resolution}, {"inner_diameter", p.InnerDiameter}, {"outer_margin", p.OuterMargin}};
}

static std::string SettingsLine(const std::string &what, const PrinterSettings &p) {
  return "  " + what + "resolution " + std::to_string(p.Resolution) + ", inner diameter " +
         std::to_string(p.InnerDiameter) + ", outer margin " + std::to_string(p.OuterMargin);
}

// Reading has one set of values, in before, and after is not used. Any other action shows both
// sets. In either case "settings" in the JSON is what holds now, so a reader that wants only the
// present values need not look at the action.
void Show(Output &out, const record::PrinterSettingsShown &r) {
  if (r.action == "get") {
    Emit(out, {r.printer + ":", SettingsLine("", r.before)},
         json{{"event", "printer-settings"}, {"printer", r.printer}, {"settings", SettingsJson(r.before)}});
    return;
  }
  Emit(out, {r.printer + ":", SettingsLine("was  ", r.before), SettingsLine("now  ", r.after)},
       json{{"event", "printer-settings"},
            {"action", r.action},
            {"printer", r.printer},
            {"before", SettingsJson(r.before)},
            {"settings", SettingsJson(r.after)}});
}

}  // namespace render

// Must agree with what the text rendering of a StatusShown prints: the snapshot's lines, 1 for the
// robot's name and 1 more for a holder. With no raw status, counters or simulator the snapshot has
// 3 lines, which gives 4, or 5 with a holder. The watch flag is passed on because a watch leaves
// out the row of counter 5.
size_t StatusLineCount(const record::StatusShown &shown) {
  return render::SnapshotLines(shown.snapshot, shown.watch).size() + 1 + (shown.holder ? 1 : 0);
}

}  // namespace cli
