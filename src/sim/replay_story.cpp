// A recording told as an operator reads a session, without replaying it:
// the robots found, the jobs and the commands they sent, the robot's
// status as it changed, what was refused and what failed, each at the time
// the tick counter last showed before it.
#include <cstdio>
#include <set>

#include "replay_internal.h"

namespace discrobot::replay {

namespace story {

// Host calls that ask the robot for work (queries are left out: a host
// asks for the status at polling rate).
const std::set<std::string> kWork = {"Robot_LoadDrive",       "Robot_UnLoadDrive",          "Robot_LoadPrinter",
                                     "Robot_UnLoadPrinter",   "Robot_LoadPrinterFromDrive", "Robot_MoveDiscBetweenLocations",
                                     "Robot_KillSystemError", "Robot_SystemAction",         "Robot_SetPrinterSettings",
                                     "Robot_RestorePrinterDefaults", "Robot_SetRobotOptions", "Robot_SetSystemState",
                                     "Robot_SetSystemError",  "Robot_Initialize",           "Robot_Destroy",
                                     "Robot_SetApplicationID"};

// The spooler's success flags: 0 is a failure; the data calls return an
// error number instead.
bool Failed(const Entry &e) {
  // An entry without a numeric result is not counted as a failure.
  if (!e.result.is_number()) return false;
  const auto result = static_cast<uint32_t>(e.result.get<int64_t>());
  if (e.op == "set_printer_data" || e.op == "get_printer_data") return result != 0;
  if (e.op == "get_last_error" || e.op == "close_printer") return false;
  if (e.op == "get_printer" || e.op == "enum_printers" || e.op == "get_printer_driver_directory")
    return result == 0 && U32(e.out, "needed") == 0;  // a size query fails by design
  return result == 0;
}

// Walks the entries in the order the calls began and adds the story's items to r.story. It carries
// what an entry alone doesn't tell: the last tick seen, each robot's last status reply and the
// worker threads already met. MakeStory initializes it by position, so the order of the fields
// matters.
struct Teller {
  Replay &r;
  uint32_t tick = 0;
  std::map<std::string, std::vector<uint8_t>> last_reply;  // per robot
  std::set<std::string> workers;

  void Add(uint32_t kind, const Entry *e, const std::string &robot, const std::string &text) {
    discrobot_sim_story_item item{};
    item.kind = kind;
    // Unsigned subtraction keeps the time right when the tick counter wraps: from 4294967290 to 10
    // is 16 ms.
    item.ms = tick - r.rec.info.start_tick;
    item.line = e ? e->line : 0;
    // Each text is cut to the item's fixed array and always terminated.
    std::snprintf(item.thread, sizeof item.thread, "%s", e ? e->thread.c_str() : "");
    std::snprintf(item.robot, sizeof item.robot, "%s", robot.c_str());
    std::snprintf(item.text, sizeof item.text, "%s", text.c_str());
    r.story.push_back(item);
  }

  // The handle's name comes from the open_printer entry told before it; a handle not seen opened
  // gives an empty name.
  std::string RobotOf(const Entry &e) {
    const auto it = r.handles.find(U32(e.args, "handle"));
    return it != r.handles.end() ? it->second : std::string();
  }

  void Host(const Entry &e) {
    const std::string robot = Text(e.args, e.args.contains("printerName") ? "printerName" : "robotName");
    const uint32_t result = e.result.is_number() ? static_cast<uint32_t>(e.result.get<int64_t>()) : 0;
    // Robots are listed even when the call returned another error, and such a result is then told
    // as refused as well. Only RES_GENERAL_ERROR goes on to the general refusal below.
    if (e.op == "Robot_EnumRobots" && result != RES_GENERAL_ERROR) {
      std::string names;
      if (e.out.contains("names") && e.out["names"].is_array())
        for (const json &n : e.out["names"]) names += (names.empty() ? "" : ", ") + (n.is_string() ? n.get<std::string>() : "");
      Add(DISCROBOT_SIM_STORY_ROBOTS, &e, "",
          std::to_string(U32(e.out, "count")) + " robot(s) found" + (names.empty() ? "" : ": " + names));
      if (result != 0) Add(DISCROBOT_SIM_STORY_REFUSED, &e, "", "Robot_EnumRobots -> " + DescribeResult(result));
      return;
    }
    // Robot_WaitForPrinting answering that it still waits is an ordinary reply, not a refusal.
    if (result != 0 && !(e.op == "Robot_WaitForPrinting" && result == SYSERR_WAITING_FOR_PRINTER) &&
        e.op.rfind("Robot_", 0) == 0) {
      Add(DISCROBOT_SIM_STORY_REFUSED, &e, robot, DescribeEntry(e, r.handles));
      return;
    }
    if (kWork.count(e.op)) Add(DISCROBOT_SIM_STORY_CALL, &e, robot, DescribeEntry(e, r.handles));
  }

  // Tells a status reply only when one of bytes 68 to 72 differs from the robot's previous reply,
  // so that polling doesn't fill the story.
  void Status(const Entry &e, const std::string &robot) {
    const std::vector<uint8_t> reply = FromHex(Text(e.out, "data"));
    auto &last = last_reply[robot];
    // A reply of another length is passed over and the last full one is kept for the next
    // comparison.
    if (reply.size() != 90) return;
    const bool first = last.size() != 90;
    const bool changed = first || last[68] != reply[68] || last[69] != reply[69] || last[70] != reply[70] ||
                         last[71] != reply[71] || last[72] != reply[72];
    if (changed) {
      // It is an error item when byte 69 turns nonzero or changes to another nonzero value: 0 to 5
      // is an error, 5 to 5 with another byte changed is a status, and so is 5 to 0.
      const bool error = reply[69] != 0 && (first || last[69] != reply[69]);
      Add(error ? DISCROBOT_SIM_STORY_ERROR : DISCROBOT_SIM_STORY_STATUS, &e, robot,
          first ? DescribeStatus(reply) : DescribeStatusChange(last, reply));
    }
    last = reply;
  }

  // A tick read only moves the time on and returns, so it neither makes an item nor counts as a
  // worker's first call.
  void Port(const Entry &e) {
    if (e.port == "clock" && e.op == "tick_ms" && e.result.is_number()) {
      tick = static_cast<uint32_t>(e.result.get<int64_t>());
      return;
    }
    // insert reports true only the first time a thread is met, which gives one item for each job.
    if (e.thread.rfind("worker ", 0) == 0 && workers.insert(e.thread).second) {
      const std::string rest = e.thread.substr(7);
      // The job's number follows the last space, since a robot's name may hold spaces itself:
      // "worker Robot A 2" gives robot "Robot A" and job 2.
      const size_t space = rest.rfind(' ');
      Add(DISCROBOT_SIM_STORY_JOB, &e, space == std::string::npos ? rest : rest.substr(0, space),
          "job " + (space == std::string::npos ? std::string("?") : rest.substr(space + 1)) + " began");
    }
    if (e.port == "open_close") {
      Add(DISCROBOT_SIM_STORY_TRAY, &e, Text(e.args, "robotName"), DescribeEntry(e, r.handles));
      return;
    }
    if (e.port != "spooler") return;
    // Entered before the entry is described, so later calls on the handle find the name. A number
    // opened again takes the new name.
    if (e.op == "open_printer" && U32(e.out, "handle")) r.handles[U32(e.out, "handle")] = Text(e.args, "name");
    // A failed open has no handle to look up, so the name is taken from the call's arguments.
    const std::string robot = e.op == "open_printer" ? Text(e.args, "name") : RobotOf(e);
    if (Failed(e)) {
      Add(DISCROBOT_SIM_STORY_ERROR, &e, robot, "spooler " + e.op + " failed");
      return;
    }
    if (e.op == "write_printer")
      Add(DISCROBOT_SIM_STORY_COMMAND, &e, robot, DescribeFrames(FromHex(Text(e.args, "data"))));
    // Failed lets an entry without a numeric result through, so the type is checked again before
    // the value is read.
    if (e.op == "get_printer_data" && e.result.is_number() && e.result.get<int64_t>() == 0) Status(e, robot);
  }
};

}  // namespace story

void MakeStory(Replay &r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.story_made) return;
  r.story_made = true;
  story::Teller teller{r, 0, {}, {}};
  teller.tick = r.rec.info.start_tick;
  const auto &t = r.rec.info.start_time;
  char when[64];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  teller.Add(DISCROBOT_SIM_STORY_START, nullptr, "",
             std::string("recording of library ") + r.rec.info.library + " on " + r.rec.info.platform + ", begun " +
                 when);
  // In the order the calls began.
  std::vector<uint32_t> order(r.rec.entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and leaves the entries in place, since the thread queues refer to them by index.
  // Entries with equal seq keep the recording's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return r.rec.entries[a].seq < r.rec.entries[b].seq; });
  for (const uint32_t i : order) {
    const Entry &e = r.rec.entries[i];
    if (e.kind == Kind::kHost)
      teller.Host(e);
    else
      teller.Port(e);
  }
  const auto &info = r.rec.info;
  std::string end;
  switch (info.ending) {
    case DISCROBOT_SIM_REPLAY_END_CLEAN: end = "the recording ends cleanly: the library was torn down"; break;
    case DISCROBOT_SIM_REPLAY_END_LIMIT: end = "the recording stops at its size limit"; break;
    case DISCROBOT_SIM_REPLAY_END_CUT:
      end = "the recording is cut in the middle of line " + std::to_string(info.last_line + 1);
      break;
    default: end = "the recording ends with no end line"; break;
  }
  teller.Add(DISCROBOT_SIM_STORY_END, nullptr, "", end + " (line " + std::to_string(info.last_line) + ")");
  // The telling filled the handle table that the replay's own OpenPrinter uses, so it is emptied
  // again.
  r.handles.clear();
}

}  // namespace discrobot::replay
