// list, status, info, options, the system actions and the printer settings.
#include "commands.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "codes.h"
#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"

namespace cli {
namespace {

// Carries out the shorter commands: each asks the library or the spooler, then reports the same
// outcome twice, as an event object and as lines of text. Check stands between the library and the
// reports: any result but RES_SUCCESS becomes a thrown Refused, so the code after a checked call
// can use the record it filled. The status command works on Snapshot values, one reading each,
// which can be compared and rendered in both forms. The helpers for printer queues each fetch the
// spooler port anew and close the handle they opened. Cancelling finds a job in another process
// through the file named by JobPidFile.
constexpr uint32_t kFixedValue1 = 400000000;  // written only when a status was read

// A robot's condition at one moment, as the status command shows it.
struct Snapshot {
  // Kept as the library's codes and turned into names only when shown, so that comparing two
  // snapshots compares numbers.
  uint32_t state = 0, error = 0;
  // False means the two counters below carry no reading: Json and Lines then leave them out
  // instead of showing numbers that were never filled in.
  bool counters = false;
  uint32_t counter_max = 0, counter4 = 0;
  bool raw = false;  // the raw status could be read
  RobotStatus2Record status2{};
  // True only when the simulator filled sim_state; the arm and the bins are shown on this
  // condition alone.
  bool sim = false;
  discrobot_sim_robot_state sim_state{};

  // The basic state is there in every object, while the other keys appear only with the part of
  // the reading that succeeded. A reader of the output must therefore test for a key such as
  // "ink_levels" or "bins" before using it.
  nlohmann::json Json() const {
    nlohmann::json j = {{"state", SystemStateName(state)},
                        {"state_code", state},
                        {"error", error},
                        {"error_name", SystemErrorName(error)},
                        {"error_meaning", SystemErrorMeaning(error)}};
    if (raw) {
      // The status holds the tray as a letter's code, so it is made a one-character string: 73 is
      // written as "I", not as a number.
      j["printer_tray"] = std::string(1, static_cast<char>(status2.dwPrinterTray));
      j["recorder_tray"] = std::string(1, static_cast<char>(status2.dwStatus72));
      j["ink_levels"] = {status2.dwLevel1, status2.dwLevel2};
      j["counter5"] = status2.dwCounter5;
      j["counter6"] = status2.dwCounter6;
    }
    if (counters) {
      j["counter_max"] = counter_max;
      j["counter4"] = counter4;
    }
    if (sim) {
      j["arm"] = SimLocationWord(sim_state.arm_position);
      j["bins"] = {{"left", sim_state.discs[DISCROBOT_SIM_LOC_LEFT_BIN]},
                   {"right", sim_state.discs[DISCROBOT_SIM_LOC_RIGHT_BIN]},
                   {"reject", sim_state.discs[DISCROBOT_SIM_LOC_REJECT]},
                   {"printer", sim_state.discs[DISCROBOT_SIM_LOC_PRINTER]},
                   {"recorder", sim_state.discs[DISCROBOT_SIM_LOC_RECORDER]},
                   {"arm", sim_state.discs[DISCROBOT_SIM_LOC_ARM]},
                   {"floor", sim_state.discs[DISCROBOT_SIM_LOC_FLOOR]}};
    }
    return j;
  }

  // The number of lines varies with the reading: the bins, counters and ink lines are absent when
  // their source gave nothing, while the printer line has a substitute text.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    lines.push_back("  state      " + SystemStateName(state));
    lines.push_back("  error      " + std::to_string(error) + " " + SystemErrorName(error) + ": " +
                    SystemErrorMeaning(error));
    if (raw) {
      lines.push_back("  printer    tray " + TrayWord(status2.dwPrinterTray));
      lines.push_back("  recorder   tray " + RecorderWord(status2.dwStatus72));
    } else {
      lines.push_back("  printer    no status now (printing, or the robot does not answer)");
    }
    if (sim) {
      const auto &d = sim_state.discs;
      lines.push_back("  arm        at " + SimLocationWord(sim_state.arm_position) +
                      (d[DISCROBOT_SIM_LOC_ARM] ? ", holding a disc" : ""));
      std::string bins = "  bins       right " + std::to_string(d[DISCROBOT_SIM_LOC_RIGHT_BIN]) +
                         ", left " + std::to_string(d[DISCROBOT_SIM_LOC_LEFT_BIN]) + ", reject " +
                         std::to_string(d[DISCROBOT_SIM_LOC_REJECT]) + "; in the printer " +
                         std::to_string(d[DISCROBOT_SIM_LOC_PRINTER]) + ", in the recorder " +
                         std::to_string(d[DISCROBOT_SIM_LOC_RECORDER]);
      if (d[DISCROBOT_SIM_LOC_FLOOR]) bins += ", dropped " + std::to_string(d[DISCROBOT_SIM_LOC_FLOOR]);
      lines.push_back(bins);
    }
    if (counters || raw) {
      std::string c = "  counters  ";
      if (counters)
        c += " " + std::to_string(counter_max) + " (largest of 1-3), " + std::to_string(counter4) + " (4)";
      // The comma belongs only between the two halves. With both, the line ends like "120 (largest
      // of 1-3), 7 (4), 30 (5), 9 (6)"; with the raw status alone it starts at "30 (5)".
      if (raw)
        c += std::string(counters ? "," : "") + " " + std::to_string(status2.dwCounter5) + " (5), " +
             std::to_string(status2.dwCounter6) + " (6)";
      lines.push_back(c);
    }
    if (raw)
      lines.push_back("  ink        " + std::to_string(status2.dwLevel1) + ", " +
                      std::to_string(status2.dwLevel2) + " (of 40; 255: unknown)");
    return lines;
  }

  // Decides whether a watch shows a new reading. A field added to Snapshot has to be compared here
  // as well, or a change in it alone would never be displayed. The two records are compared as
  // whole blocks of bytes, so anything in them that moves by itself must be levelled out in
  // TakeSnapshot first.
  bool operator==(const Snapshot &o) const {
    return state == o.state && error == o.error && counters == o.counters &&
           counter_max == o.counter_max && counter4 == o.counter4 && raw == o.raw &&
           std::memcmp(&status2, &o.status2, sizeof status2) == 0 &&
           std::memcmp(&sim_state, &o.sim_state, sizeof sim_state) == 0;
  }
};

// Takes the basic status first and gives up with Refused if that fails. The raw status and the
// simulator's state are extras: when one of them cannot be read, its flag stays false and the
// snapshot is still returned.
Snapshot TakeSnapshot(Session &s, const std::string &robot, bool with_clock) {
  Snapshot snap;
  RobotStatusRecord st{};
  const uint32_t result = Robot_GetRobotStatus(robot.c_str(), &st);
  if (result != RES_SUCCESS) throw Refused("Robot_GetRobotStatus", result);
  snap.state = st.dwSystemState;
  snap.error = st.dwSystemError;
  // The record says itself whether its counters were filled: only then does this field hold the
  // marker value. The record starts zeroed, so an untouched field counts as no reading.
  snap.counters = st.dwFixedValue1 == kFixedValue1;
  snap.counter_max = st.dwCounterMax;
  snap.counter4 = st.dwCounter4;
  // A failure here is not thrown, because Lines has a text for a robot that gives no raw status at
  // the moment, for example while it prints.
  snap.raw = Robot_GetRobotStatus2(robot.c_str(), &snap.status2) == RES_SUCCESS;
  // The seconds counter moves on every read: a watch redraws on changes
  // of the robot, not of its clock.
  if (!with_clock) snap.status2.dwCounter5 = 0;
  if (s.sim()) {
    snap.sim = discrobot_sim_get_robot_state(s.sim(), robot.c_str(), &snap.sim_state) == DISCROBOT_SIM_OK;
    // operator== looks at every byte of sim_state, so a change in either of these two numbers
    // would otherwise pass for a change of the robot and cause a redraw. Neither is shown by Json
    // or Lines.
    snap.sim_state.commands_received = 0;
    snap.sim_state.pending_commands = 0;
  }
  return snap;
}

// Hands the result back so that a call can be checked and its result reported in one expression.
// What it returns is always RES_SUCCESS, since anything else has thrown.
uint32_t Check(const std::string &call, uint32_t result) {
  if (result != RES_SUCCESS) throw Refused(call, result);
  return result;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

}  // namespace

// A letter outside the four known ones is shown as itself in quotes, so an unexpected status stays
// visible instead of being taken for a known position.
std::string TrayWord(uint32_t letter) {
  switch (letter) {
    case 'I': return "in";
    case 'O': return "out";
    case 'D': return "in, with a disc on it";
    case 'X': return "position unknown";
    default: return std::string("'") + static_cast<char>(letter) + "'";
  }
}

// Only 'O' is told apart; every other letter gives "not open", without saying more about the tray.
std::string RecorderWord(uint32_t letter) {
  return letter == 'O' ? "open" : "not open";
}

// Asks the spooler twice, first for the size and then for the record itself. Every failure gives
// an empty string rather than an exception, so the list and info commands still work for a queue
// whose driver cannot be read.
std::string DriverName(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return "";
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return "";
  uint32_t needed = 0;
  // Called with no buffer just to learn the size, so its return value says nothing useful and is
  // ignored; needed stays 0 if no size was given.
  sp.get_printer(sp.user, h, 2, nullptr, 0, &needed);
  std::string driver;
  // The buffer must hold at least the fixed part of the record before it may be read as one.
  if (needed >= sizeof(discrobot_printer_info_2)) {
    // Rounds up to whole 8-byte words: 200 bytes take 25 words, 201 take 26.
    std::vector<uint64_t> buffer((needed + 7) / 8);  // aligned for the record
    auto *bytes = reinterpret_cast<uint8_t *>(buffer.data());
    if (sp.get_printer(sp.user, h, 2, bytes, needed, &needed)) {
      const auto *info = reinterpret_cast<const discrobot_printer_info_2 *>(bytes);
      // The name is copied into a string of its own here, because the buffer that holds the record
      // is gone at the end of this block.
      if (info->pDriverName) driver = info->pDriverName;
    }
  }
  sp.close_printer(sp.user, h);
  return driver;
}

// A queue exists if it can be opened; the handle is closed at once. A missing spooler port and a
// queue that refuses to open both count as not existing.
bool PrinterExists(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return false;
  sp.close_printer(sp.user, h);
  return true;
}

// Gives an empty array, not null, when the session knows no discs, so a reader can always loop
// over it.
nlohmann::json DiscPlacesJson(Session &s, const std::string &robot) {
  nlohmann::json places = nlohmann::json::array();
  for (const auto &[disc, location] : s.Discs(robot))
    places.push_back({{"disc", disc}, {"place", SimLocationWord(location)}});
  return places;
}

void ShowDiscPlaces(Session &s, Output &out, const std::string &robot) {
  const DiscMap discs = s.Discs(robot);
  // Leaving on an empty map also keeps the simulator call at the end from being reached when there
  // are no discs to tell about.
  if (discs.empty()) return;
  // Turns the map round, from disc to place into place to discs. Each list keeps the order in
  // which the discs were visited, and the search for runs below needs that order to be ascending.
  std::map<uint32_t, std::vector<uint32_t>> by_place;
  for (const auto &[disc, location] : discs) by_place[location].push_back(disc);
  out.Line("where every disc is:");
  for (const auto &[location, list] : by_place) {
    std::string text;
    // Runs of numbers as ranges: 1-7, 9, 11-12.
    for (size_t i = 0; i < list.size();) {
      // Moves j to the last number of the run that starts at i. For 1, 2, 3, 5 it stops at index
      // 2, giving "1-3"; i then becomes 3, and the 5 stands alone without a dash.
      size_t j = i;
      while (j + 1 < list.size() && list[j + 1] == list[j] + 1) ++j;
      if (!text.empty()) text += ", ";
      text += std::to_string(list[i]);
      if (j > i) text += "-" + std::to_string(list[j]);
      i = j + 1;
    }
    char head[64];
    std::snprintf(head, sizeof head, "  %-12s %2zu: ", SimLocationWord(location).c_str(), list.size());
    out.Line(head + text);
  }
  const bool whole = discrobot_sim_check_discs(s.sim(), robot.c_str()) == DISCROBOT_SIM_OK;
  out.Line(whole ? "  every disc accounted for" : "  SOME DISCS ARE UNACCOUNTED FOR");
}

// Goes through the robots in the session's order and numbers them from 1. A robot that refuses
// either query ends the whole command through Check, even if lines for earlier robots have been
// written.
int RunList(Session &s, Output &out) {
  nlohmann::json robots = nlohmann::json::array();
  out.Line(std::to_string(s.robots().size()) + (s.robots().size() == 1 ? " robot" : " robots") +
           " on " + s.where() + ":");
  int n = 0;
  for (const std::string &robot : s.robots()) {
    ++n;
    RobotStatusRecord st{};
    Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
    uint32_t options = 0;
    Check("Robot_GetRobotOptions", Robot_GetRobotOptions(robot.c_str(), &options));
    const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
    const std::string model = DriverName(robot);
    // A freshly found robot takes its input from the right bin; in kiosk
    // mode the library goes on from the left once the right is empty.
    const std::string input = kiosk ? "right bin, then left" : "right bin";
    const std::string output = kiosk ? "reject" : "left bin";
    nlohmann::json j = {{"number", n},       {"robot", robot},
                        {"model", model},    {"state", SystemStateName(st.dwSystemState)},
                        {"error", st.dwSystemError}, {"error_name", SystemErrorName(st.dwSystemError)},
                        {"kiosk", kiosk},    {"input", input},
                        {"output", output}};
    std::string discs;
    if (s.sim()) {
      discrobot_sim_robot_state ss{};
      // If the simulator gives no state, only the disc counts are missing; the robot is still
      // listed.
      if (discrobot_sim_get_robot_state(s.sim(), robot.c_str(), &ss) == DISCROBOT_SIM_OK) {
        j["discs"] = {{"right", ss.discs[DISCROBOT_SIM_LOC_RIGHT_BIN]},
                      {"left", ss.discs[DISCROBOT_SIM_LOC_LEFT_BIN]},
                      {"reject", ss.discs[DISCROBOT_SIM_LOC_REJECT]}};
        discs = "; discs: right " + std::to_string(ss.discs[DISCROBOT_SIM_LOC_RIGHT_BIN]) + ", left " +
                std::to_string(ss.discs[DISCROBOT_SIM_LOC_LEFT_BIN]) + ", reject " +
                std::to_string(ss.discs[DISCROBOT_SIM_LOC_REJECT]);
      }
    }
    robots.push_back(j);
    std::string state = SystemStateName(st.dwSystemState);
    if (st.dwSystemError) state += " (" + SystemErrorName(st.dwSystemError) + ")";
    char line[512];
    // The output is cut to the size of the line buffer, so long names shorten the text line but
    // cannot overrun it. The object collected above keeps them in full.
    std::snprintf(line, sizeof line, "  %d  %-24s %-13s %-6s %-6s in: %s; out: %s%s", n, robot.c_str(),
                  model.c_str(), state.c_str(), kiosk ? "kiosk" : "", input.c_str(), output.c_str(),
                  discs.c_str());
    out.Line(line);
  }
  // The robots go out as one event after the loop, so a refusal on the way leaves no partial list
  // among the objects.
  out.Object({{"event", "list"}, {"where", s.where()}, {"robots", robots}});
  return kExitOk;
}

// Without watch, shows one reading and returns. With it, polls until interrupted or out of time
// and shows a reading only when it differs from the last one.
int RunStatus(Session &s, Output &out, const StatusArgs &args) {
  const std::string robot = s.Resolve(args.robot);
  // Counter 5 is kept only for a single status. A watch blanks it in this first reading too, since
  // otherwise the second reading would always differ from the first.
  Snapshot last = TakeSnapshot(s, robot, !args.watch);
  auto show = [&](const Snapshot &snap, bool redraw) {
    nlohmann::json j = snap.Json();
    j["event"] = "status";
    j["robot"] = robot;
    if (args.watch) j["t"] = JsonSeconds(s.NowMs());
    out.Object(j);
    // With JSON output the object above is the complete report, so the text and the redrawing are
    // skipped.
    if (out.json()) return;
    const std::vector<std::string> lines = snap.Lines();
    if (redraw) out.Rewind(lines.size() + 1);
    out.Line(args.watch ? Stamp(s.NowMs()) + robot : robot);
    for (const std::string &line : lines) out.Line(line);
  };
  show(last, false);
  if (!args.watch) return kExitOk;
  // Seconds become whole milliseconds, 2.5 giving 2500. The default of 0 stays 0, which the loop
  // reads as no time limit.
  const uint64_t end = static_cast<uint64_t>(args.for_seconds * 1000.0);
  while (!Interrupted() && (end == 0 || s.NowMs() < end)) {
    s.Sleep(500);
    Snapshot now = TakeSnapshot(s, robot, false);
    if (now == last) continue;
    // Going back over the earlier lines makes sense only on a terminal; elsewhere each change is
    // added below the last.
    show(now, out.terminal());
    last = now;
  }
  // The loop can end for two reasons, and the exit status tells them apart: an interrupt or the
  // time running out.
  return Interrupted() ? kExitInterrupted : kExitOk;
}

// Both info calls must succeed before anything is written, so a refusal leaves no half report. The
// model comes from the spooler instead and may be empty.
int RunInfo(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  RobotInfoRecord info{};
  DriverFileRecord file{};
  Check("Robot_GetRobotInfo", Robot_GetRobotInfo(robot.c_str(), &info, &file));
  RobotInfo2Record info2{};
  Check("Robot_GetRobotInfo2", Robot_GetRobotInfo2(robot.c_str(), &info2));
  // The length is bounded by the array because the text may fill it completely and then has no
  // terminating zero.
  const std::string text(info.szInfoText, strnlen(info.szInfoText, sizeof info.szInfoText));
  // A type of 0 is shown as '?' in both outputs, so that no zero character gets into them.
  const char type = static_cast<char>(info2.dwValue[ROBOTINFO2_ROBOT_TYPE]);
  const std::string model = DriverName(robot);
  out.Object({{"event", "info"},
              {"robot", info.szRobotName},
              {"model", model},
              {"model_kind", info.dwModelKind},
              {"base_model", info.fBaseModel != 0},
              {"capabilities", {info.fCapability1, info.fCapability2, info.fCapability3}},
              {"info_text", text},
              {"robot_type", std::string(1, type ? type : '?')},
              {"status51", info2.dwValue[ROBOTINFO2_STATUS51]},
              {"driver_file", file.szDriverFile}});
  out.Line(info.szRobotName);
  out.Line("  model        " + model + (info.fBaseModel ? " (first model)" : " (later model, kind " +
                                            std::to_string(info.dwModelKind) + ")"));
  out.Line("  firmware     " + Quoted(text) + ", robot type '" + std::string(1, type ? type : '?') + "'");
  out.Line(std::string("  capabilities ") + (info.fCapability1 ? "all three" : "none of the three"));
  out.Line(std::string("  driver file  ") + (file.szDriverFile[0] ? file.szDriverFile : "(not known)"));
  return kExitOk;
}

int RunOptions(Session &s, Output &out, const OptionsArgs &args) {
  const std::string robot = s.Resolve(args.robot);
  if (!args.kiosk.empty()) {
    // A wrong word is refused before the library is called, so the setting stays as it was. An
    // empty one skips this block, and the command only reports.
    if (args.kiosk != "on" && args.kiosk != "off")
      throw Failure(kExitUsage, "--kiosk takes on or off, not " + Quoted(args.kiosk));
    // The value passed is the kiosk bit or 0; it is not combined with options read beforehand.
    Check("Robot_SetRobotOptions",
          Robot_SetRobotOptions(robot.c_str(), args.kiosk == "on" ? OPTION_KIOSK_MODE : 0));
  }
  uint32_t options = 0;
  // Read from the library even after a change, so the report shows the setting in force and not
  // the one asked for.
  Check("Robot_GetRobotOptions", Robot_GetRobotOptions(robot.c_str(), &options));
  const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
  out.Object({{"event", "options"}, {"robot", robot}, {"options", options}, {"kiosk", kiosk}});
  out.Line(robot + ": kiosk mode " + (kiosk ? "on" : "off"));
  out.Line(kiosk ? "  discs from the input bin come from the right bin, then the left once it is empty;\n"
                   "  unloaded discs go to the reject unless a bin is named"
                 : "  discs from the input bin come from the right bin; unloaded discs go to the left bin\n"
                   "  unless another place is named");
  out.Line("  (the setting is the library's: it holds for the rest of this command's run)");
  return kExitOk;
}

// Gives the path only and creates nothing. The process that writes the file and the one that
// cancels must get the same path, so both need the same user and the same runtime directory. With
// XDG_RUNTIME_DIR=/run/user/1000, user 1000 and robot "Disc Robot-1" it is
// /run/user/1000/discrobot-1000/Disc_Robot_1.job.
std::string JobPidFile(const std::string &robot) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime)
                                                  : std::filesystem::temp_directory_path();
  dir /= "discrobot-" + std::to_string(getuid());
  std::string safe;
  // Everything but letters and digits becomes '_', slashes and dots included, so the robot's name
  // stays a single file name. The cast is needed because isalnum is undefined for negative char
  // values.
  for (char c : robot) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return (dir / (safe + ".job")).string();
}

// A label print as the host's own print path sends it: a job of a printing
// data type on the robot's queue, through the spooler in force.
bool PrintLabel(const std::string &robot) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, robot.c_str(), &h, nullptr)) return false;
  discrobot_doc_info_1 doc{"Disc label", nullptr, "NT EMF 1.008"};
  const std::vector<uint8_t> page(4096, 0x5A);
  uint32_t written = 0;
  // From here ok stops the chain: once a step has failed, the && keeps the next start or write
  // from being made.
  bool ok = sp.start_doc_printer(sp.user, h, 1, &doc) != 0;
  ok = ok && sp.start_page_printer(sp.user, h) != 0;
  ok = ok && sp.write_printer(sp.user, h, page.data(), static_cast<uint32_t>(page.size()), &written) != 0;
  // The call stands before "&& ok" so that it is made even after a failed step. Swapping the
  // operands would leave the page and the document without their end calls on failure.
  ok = sp.end_page_printer(sp.user, h) != 0 && ok;
  ok = sp.end_doc_printer(sp.user, h) != 0 && ok;
  sp.close_printer(sp.user, h);
  // A write that succeeded but took fewer than the 4096 bytes counts as a failed print.
  return ok && written == page.size();
}

namespace {

// Blocks in the library until the printing ends or the library stops waiting. Running out of time
// is an outcome of its own, with a report and kExitTimeout; other failures are thrown by Check.
int WaitPrinting(Session &s, Output &out, const std::string &robot) {
  const uint64_t start = s.NowMs();
  const uint32_t result = Robot_WaitForPrinting(robot.c_str());
  s.Pace();
  // Noted before the result is judged, so a wait that fails is on record too.
  s.observer().NoteHost(robot, "wait for printing", start, s.NowMs(), {{"result", result}});
  if (result == SYSERR_WAITING_FOR_PRINTER) {
    out.Object({{"event", "wait-printing"}, {"robot", robot}, {"result", result}, {"completed", false},
                {"seconds", JsonSeconds(s.NowMs() - start)}});
    out.Line(robot + ": the printer did not finish in " + Duration(s.NowMs() - start) +
             " (" + DescribeResult(result) + ")");
    return kExitTimeout;
  }
  Check("Robot_WaitForPrinting", result);
  out.Object({{"event", "wait-printing"}, {"robot", robot}, {"result", result}, {"completed", true},
              {"seconds", JsonSeconds(s.NowMs() - start)}});
  out.Line(robot + ": printing completed after " + Seconds(s.NowMs() - start));
  return kExitOk;
}

// Whether a process runs (a zombie waiting to be reaped does not).
bool ProcessRuns(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists and may be signalled. A
  // process this user may not signal therefore counts as not running.
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program's name stands in parentheses and may itself contain one, so the last ')' is the
  // one to look for. In "42 (a) b) Z 1" it is the one after b, and the state letter stands two
  // characters further on. If the file cannot be read, the process counts as running.
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Cancels the background job of another discrobot process (--no-wait) on
// this robot: that process cancels through the library when told to.
bool CancelBackgroundJob(Session &s, Output &out, const std::string &robot) {
  // A contained run signals no process but its own.
  if (s.host().contained) return false;
  std::ifstream file(JobPidFile(robot));
  pid_t pid = 0;
  // A missing or unreadable file, or a process that has ended, means there is no job to cancel.
  // Zero and negative numbers must be refused, because kill takes them for whole groups of
  // processes.
  if (!(file >> pid) || pid <= 0 || !ProcessRuns(pid)) return false;
  // This is the signal Ctrl-C sends, which main's handler takes, so the other process can cancel
  // its job through the library instead of just dying.
  kill(pid, SIGINT);
  // Looks every 50 ms, at most 600 times, so the wait is limited to about 30 seconds.
  for (int i = 0; i < 600 && ProcessRuns(pid); ++i) usleep(50000);
  out.Object({{"event", "cancel"}, {"robot", robot}, {"process", pid}, {"cancelled", true}});
  out.Line(robot + ": cancelled the job of process " + std::to_string(pid));
  return true;
}

}  // namespace

int RunAction(Session &s, Output &out, const ActionArgs &args) {
  const std::string robot = s.Resolve(args.robot);
  const std::string &c = args.command;
  // Reports an action that has already succeeded. The callers put Check in the argument or before
  // the call, so a refusal throws before anything is written.
  auto sent = [&](const std::string &what, uint32_t result) {
    out.Object({{"event", c}, {"robot", robot}, {"result", result}});
    out.Line(robot + ": " + what);
  };
  if (c == "clear-error") {
    const uint32_t result = Check("Robot_KillSystemError",
                                  Robot_KillSystemError(robot.c_str(), args.reset ? 1 : 0));
    RobotStatusRecord st{};
    // The state is read again because a successful call does not prove the robot is free of
    // errors; the report and the exit status rest on this reading.
    Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
    out.Object({{"event", c}, {"robot", robot}, {"result", result}, {"reset", args.reset},
                {"state", SystemStateName(st.dwSystemState)}, {"error", st.dwSystemError}});
    out.Line(robot + ": error cleared" + (args.reset ? " and the robotics reset" : "") + "; now " +
             SystemStateName(st.dwSystemState) +
             (st.dwSystemError ? ", error " + std::to_string(st.dwSystemError) + " " +
                                     SystemErrorName(st.dwSystemError)
                               : ""));
    // Decided by the state, not the error number: an error code left in another state is shown in
    // the text but still exits with kExitOk.
    return st.dwSystemState == SYSSTATE_ERROR ? kExitRobotError : kExitOk;
  }
  if (c == "reset") {
    sent("robotics reset", Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_RESET_ROBOTICS)));
    return kExitOk;
  }
  if (c == "tray") {
    const uint64_t start = s.NowMs();
    const uint32_t result = Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_TRAY_OUT_IN));
    s.Pace();
    sent("printer tray moved out and back in (" + Seconds(s.NowMs() - start) + ")", result);
    return kExitOk;
  }
  if (c == "check-discs") {
    sent("asked to check for discs left",
         Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_CHECK_DISCS_LEFT)));
    return kExitOk;
  }
  if (c == "cancel") {
    // The other process comes first, since a job started with --no-wait lives in that process's
    // library. Only if no such job is found is the cancel given to the library of this process.
    if (CancelBackgroundJob(s, out, robot)) return kExitOk;
    const uint32_t result = Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_CANCEL_JOB));
    sent("no job is running on it; nothing to cancel", result);
    return kExitOk;
  }
  if (c == "wait-printing") return WaitPrinting(s, out, robot);
  if (c == "print") {
    if (!PrintLabel(robot)) throw Failure(kExitRefused, "the label print could not be sent to " + Quoted(robot));
    out.Object({{"event", "print"}, {"robot", robot}, {"sent", true}});
    out.Line(robot + ": label print sent");
    // Without --no-wait the exit status is that of the wait, so a print that was sent can still
    // end in kExitTimeout.
    return args.no_wait ? kExitOk : WaitPrinting(s, out, robot);
  }
  throw Failure(kExitUsage, "unknown action " + Quoted(c));
}

int RunPrinterSettings(Session &s, Output &out, const PrinterSettingsArgs &args) {
  std::string printer;
  // An existing queue is taken by its exact name, so the settings of a printer the session does
  // not list can be reached too. An empty or unknown name is left to Resolve.
  if (!args.printer.empty() && PrinterExists(args.printer))
    printer = args.printer;
  else
    printer = s.Resolve(args.printer);
  PrinterSettings before{};
  auto show = [&](const std::string &what, const PrinterSettings &p) {
    out.Line("  " + what + "resolution " + std::to_string(p.Resolution) + ", inner diameter " +
             std::to_string(p.InnerDiameter) + ", outer margin " + std::to_string(p.OuterMargin));
  };
  auto json = [](const PrinterSettings &p) {
    return nlohmann::json{{"resolution", p.Resolution},
                          {"inner_diameter", p.InnerDiameter},
                          {"outer_margin", p.OuterMargin}};
  };
  // Read before the action is looked at: get shows it, set builds on it, and set and restore
  // report it as the old state.
  Check("Robot_GetPrinterSettings", Robot_GetPrinterSettings(printer.c_str(), &before));
  if (args.action == "get") {
    out.Object({{"event", "printer-settings"}, {"printer", printer}, {"settings", json(before)}});
    out.Line(printer + ":");
    show("", before);
    return kExitOk;
  }
  if (args.action == "set") {
    if (!args.resolution && !args.inner_diameter && !args.outer_margin)
      throw Failure(kExitUsage, "printer-settings set needs --resolution, --inner-diameter or --outer-margin");
    // Starts from the current settings because the library takes the whole record; a value not
    // given on the command line keeps its present setting.
    PrinterSettings wanted = before;
    // The test is whether the option was given, not whether it is nonzero, so an explicit 0 is
    // passed on.
    if (args.resolution) wanted.Resolution = *args.resolution;
    if (args.inner_diameter) wanted.InnerDiameter = *args.inner_diameter;
    if (args.outer_margin) wanted.OuterMargin = *args.outer_margin;
    Check("Robot_SetPrinterSettings", Robot_SetPrinterSettings(printer.c_str(), &wanted));
  } else if (args.action == "restore") {
    Check("Robot_RestorePrinterDefaults", Robot_RestorePrinterDefaults(printer.c_str()));
  } else {
    throw Failure(kExitUsage, "printer-settings takes get, set or restore");
  }
  PrinterSettings after{};
  // Read back instead of showing what was asked for, so "now" is what the library reports after
  // set or restore.
  Check("Robot_GetPrinterSettings", Robot_GetPrinterSettings(printer.c_str(), &after));
  out.Object({{"event", "printer-settings"}, {"action", args.action}, {"printer", printer},
              {"before", json(before)}, {"settings", json(after)}});
  out.Line(printer + ":");
  show("was  ", before);
  show("now  ", after);
  return kExitOk;
}

}  // namespace cli
