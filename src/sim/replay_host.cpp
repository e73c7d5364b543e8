// The recorded host calls made again: each exported function called with
// the recorded arguments, and what it returns and writes compared with the
// recording, in the recording's own shape.
#include <cstring>
#include <functional>

#include "discrobot/robot.h"
#include "replay_internal.h"

namespace discrobot::replay {

namespace host {

// What a call gave: its result, and what it wrote through its pointers.
struct Gave {
  uint32_t result = 0;
  // Holds only what the recording would: it stays an empty object when the call failed or wrote
  // nothing.
  json out = json::object();
  bool made = true;  // false: an installer the replay does not repeat
  std::string refused;  // the call cannot be made again (its reason)
};

// The pointer returned points into keep, so the caller's string must live, unchanged, until the
// call is over. An argument that is absent or no string becomes null, so a recorded null name is
// passed as null again.
const char *Name(const json &args, const char *key, std::string &keep) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return nullptr;
  keep = args[key].get<std::string>();
  return keep.c_str();
}

// The keys must be those the recording uses, as MakeHostCall compares the whole object: a missing
// or renamed key would count as a divergence.
json StatusRecordOut(const RobotStatusRecord &s) {
  return {{"dwSystemState", s.dwSystemState}, {"dwSystemError", s.dwSystemError},
          {"dwCounterMax", s.dwCounterMax},   {"dwCounter4", s.dwCounter4},
          {"dwFixedValue1", s.dwFixedValue1}, {"dwFixedValue2", s.dwFixedValue2}};
}

json Status2Out(const RobotStatus2Record &s) {
  return {{"dwStatus3", s.dwStatus3},       {"dwLevel1", s.dwLevel1},     {"dwLevel2", s.dwLevel2},
          {"dwFixed1", s.dwFixed1},         {"dwFixed2", s.dwFixed2},     {"dwFixed3", s.dwFixed3},
          {"dwCounter5", s.dwCounter5},     {"dwCounter6", s.dwCounter6}, {"dwStatus47", s.dwStatus47},
          {"dwStatus48", s.dwStatus48},     {"dwPrinterTray", s.dwPrinterTray},
          {"dwStatus72", s.dwStatus72},     {"dwStatus73", s.dwStatus73}};
}

// Stops at the first zero byte or at size, so a field filled to its last byte is read without
// running past its end.
std::string Cut(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

// Repeats the call with an array of the recorded slot size and count, and with null wherever the
// host gave null.
Gave Enum(const json &a) {
  Gave g;
  const uint32_t slot = U32(a, "slotSize");
  const bool has_count = Given(a, "count");
  uint32_t count = U32(a, "count");
  // Multiplied in 64 bits: 65536 slots of 65536 bytes would come to 0 in 32 bits and slip under
  // the limit.
  const uint64_t bytes = static_cast<uint64_t>(slot) * count;
  if (Given(a, "names") && bytes > kMaxHostArray) {
    g.refused = "its array of " + std::to_string(bytes) + " bytes is more than a replay gives";
    return g;
  }
  // The extra byte keeps the vector from being empty when the host gave an array of size 0, so
  // that the call still gets a pointer. An empty vector means the host gave none.
  std::vector<char> names(Given(a, "names") ? static_cast<size_t>(bytes) + 1 : 0, '\0');
  g.result = Robot_EnumRobots(names.empty() ? nullptr : names.data(), slot, has_count ? &count : nullptr);
  if (has_count) g.out["count"] = count;
  if (!names.empty()) {
    json list = json::array();
    // The count that comes back may be larger than the array. With 4 slots of 32 bytes and a
    // returned count of 10, the second bound stops after offset 96, the last slot within 128
    // bytes.
    for (uint32_t i = 0; i < count && slot > 0 && static_cast<uint64_t>(i) * slot < bytes; ++i)
      list.push_back(Cut(names.data() + static_cast<size_t>(i) * slot, slot));
    g.out["names"] = list;
  }
  return g;
}

// The two records are optional and independent of each other. Both start zeroed and are reported
// only when the call succeeds.
Gave Info(const char *robot, const json &a) {
  Gave g;
  RobotInfoRecord info{};
  DriverFileRecord file{};
  g.result = Robot_GetRobotInfo(robot, Given(a, "info") ? &info : nullptr, Given(a, "driverFile") ? &file : nullptr);
  if (g.result == 0) {
    if (Given(a, "info"))
      g.out["info"] = {{"szRobotName", Cut(info.szRobotName, sizeof info.szRobotName)},
                       {"dwModelKind", info.dwModelKind},   {"fCapability1", info.fCapability1},
                       {"dwInfoConst1", info.dwInfoConst1}, {"dwInfoConst2", info.dwInfoConst2},
                       {"fCapability2", info.fCapability2}, {"fCapability3", info.fCapability3},
                       {"szInfoText", Cut(info.szInfoText, sizeof info.szInfoText)},
                       {"dwInfoConst3", info.dwInfoConst3}, {"dwInfoConst4", info.dwInfoConst4},
                       {"fBaseModel", info.fBaseModel}};
    if (Given(a, "driverFile"))
      g.out["driverFile"] = {{"dwZero", file.dwZero}, {"szDriverFile", Cut(file.szDriverFile, sizeof file.szDriverFile)}};
  }
  return g;
}

Gave Settings(const std::string &fn, const char *printer, const json &a) {
  Gave g;
  if (fn == "Robot_GetPrinterSettings") {
    PrinterSettings s{};
    g.result = Robot_GetPrinterSettings(printer, Given(a, "settings") ? &s : nullptr);
    if (g.result == 0 && Given(a, "settings"))
      g.out["settings"] = {{"Resolution", s.Resolution}, {"InnerDiameter", s.InnerDiameter}, {"OuterMargin", s.OuterMargin}};
  } else if (fn == "Robot_SetPrinterSettings") {
    PrinterSettings s{};
    const bool given = Given(a, "settings") && a["settings"].is_object();
    // The settings are input here, so the recorded numbers are passed in and nothing is reported
    // back but the result.
    if (given) s = {U32(a["settings"], "Resolution"), U32(a["settings"], "InnerDiameter"), U32(a["settings"], "OuterMargin")};
    g.result = Robot_SetPrinterSettings(printer, given ? &s : nullptr);
  } else {
    g.result = Robot_RestorePrinterDefaults(printer);
  }
  return g;
}

// Make sends only five function names here, so the last branch needs no test of its own. A new
// query has to be added in both places.
Gave Queries(const std::string &fn, const char *robot, const json &a) {
  Gave g;
  if (fn == "Robot_GetRobotStatus") {
    RobotStatusRecord s{};
    // The host's own record contents are put back before the call, so that a field the library
    // leaves untouched still compares equal with the recording.
    if (a.contains("record") && a["record"].is_object()) {
      const json &in = a["record"];
      s = {U32(in, "dwSystemState"), U32(in, "dwSystemError"), U32(in, "dwCounterMax"),
           U32(in, "dwCounter4"),    U32(in, "dwFixedValue1"), U32(in, "dwFixedValue2")};
    }
    const bool given = Given(a, "record");
    g.result = Robot_GetRobotStatus(robot, given ? &s : nullptr);
    if (g.result == 0 && given) g.out["record"] = StatusRecordOut(s);
  } else if (fn == "Robot_GetRobotStatus2") {
    RobotStatus2Record s{};
    g.result = Robot_GetRobotStatus2(robot, Given(a, "record") ? &s : nullptr);
    if (g.result == 0 && Given(a, "record")) g.out["record"] = Status2Out(s);
  } else if (fn == "Robot_GetRobotInfo") {
    return Info(robot, a);
  } else if (fn == "Robot_GetRobotInfo2") {
    RobotInfo2Record s{};
    g.result = Robot_GetRobotInfo2(robot, Given(a, "record") ? &s : nullptr);
    if (g.result == 0 && Given(a, "record")) g.out["record"] = {{"dwValue", s.dwValue}};
  } else {  // Robot_GetRobotOptions
    uint32_t options = 0;
    g.result = Robot_GetRobotOptions(robot, Given(a, "options") ? &options : nullptr);
    if (g.result == 0 && Given(a, "options")) g.out["options"] = options;
  }
  return g;
}

using Call = std::function<uint32_t(const char *robot, const json &a)>;

// The calls that take a robot name and plain numbers and give back only a result. The table is
// built on first use, which the language makes safe between threads. A function found neither here
// nor in Make is refused as "no such function".
const std::map<std::string, Call> &RobotCalls() {
  static const std::map<std::string, Call> calls = {
      {"Robot_LoadDrive",
       [](const char *n, const json &a) {
         return Robot_LoadDrive(n, U32(a, "dwDriveID1"), U32(a, "dwDriveID2"), U32(a, "dwSource"),
                                U32(a, "dwClearDriveFirst"));
       }},
      {"Robot_UnLoadDrive",
       [](const char *n, const json &a) {
         return Robot_UnLoadDrive(n, U32(a, "dwDriveID1"), U32(a, "dwDriveID2"), U32(a, "dwDestination"));
       }},
      {"Robot_LoadPrinter", [](const char *n, const json &a) { return Robot_LoadPrinter(n, U32(a, "dwSource")); }},
      {"Robot_LoadPrinterFromDrive",
       [](const char *n, const json &a) {
         return Robot_LoadPrinterFromDrive(n, U32(a, "dwDriveID1"), U32(a, "dwDriveID2"));
       }},
      {"Robot_UnLoadPrinter",
       [](const char *n, const json &a) { return Robot_UnLoadPrinter(n, U32(a, "dwDestination")); }},
      {"Robot_MoveDiscBetweenLocations",
       [](const char *n, const json &a) { return Robot_MoveDiscBetweenLocations(n, U32(a, "dwFrom"), U32(a, "dwTo")); }},
      {"Robot_SetRobotOptions",
       [](const char *n, const json &a) { return Robot_SetRobotOptions(n, U32(a, "options")); }},
      {"Robot_SetSystemState", [](const char *n, const json &a) { return Robot_SetSystemState(n, U32(a, "state")); }},
      {"Robot_SetSystemError", [](const char *n, const json &a) { return Robot_SetSystemError(n, U32(a, "error")); }},
      {"Robot_WaitForPrinting", [](const char *n, const json &) { return Robot_WaitForPrinting(n); }},
      {"Robot_KillSystemError",
       [](const char *n, const json &a) { return Robot_KillSystemError(n, U32(a, "dwResetRobotics")); }},
      {"Robot_SystemAction", [](const char *n, const json &a) { return Robot_SystemAction(n, U32(a, "actions")); }},
  };
  return calls;
}

// Called without r.mutex held, since the library calls out to the replay's ports while it runs.
Gave Make(Replay &r, const Entry &e) {
  const json &a = e.args;
  const std::string &fn = e.op;
  std::string name;
  Gave g;
  if (fn.rfind("discrobot_set_", 0) == 0) {
    // The replay's own ports stand in for whatever the host installed.
    g.made = false;
    return g;
  }
  if (fn == "Robot_Initialize") {
    std::string path;
    g.result = Robot_Initialize(Name(a, "logPath", path), U32(a, "logLevel"));
    // Set only when the library really started, while Robot_Destroy clears it whatever it returns.
    if (g.result == 0) r.initialised = true;
  } else if (fn == "Robot_Destroy") {
    g.result = Robot_Destroy();
    r.initialised = false;
  } else if (fn == "Robot_SetApplicationID") {
    g.result = Robot_SetApplicationID(U32(a, "appId"));
  } else if (fn == "Robot_SetOpenCloseFunction") {
    // The recorded callback belonged to another process, so only whether one was given matters;
    // the replay's own stands in for it.
    g.result = Robot_SetOpenCloseFunction(Given(a, "callback") ? RobotOpenClose : nullptr);
  } else if (fn == "Robot_SetRoboticDrive") {
    g.result = Robot_SetRoboticDrive(U32(a, "value1"), U32(a, "value2"), U32(a, "value3"), U32(a, "value4"));
  } else if (fn == "Robot_EnumRobots") {
    g = Enum(a);
  } else if (fn == "Robot_GetPrinterSettings" || fn == "Robot_SetPrinterSettings" ||
             fn == "Robot_RestorePrinterDefaults") {
    g = Settings(fn, Name(a, "printerName", name), a);
  } else if (fn == "Robot_GetRobotStatus" || fn == "Robot_GetRobotStatus2" || fn == "Robot_GetRobotInfo" ||
             fn == "Robot_GetRobotInfo2" || fn == "Robot_GetRobotOptions") {
    g = Queries(fn, Name(a, "robotName", name), a);
  } else if (const auto it = RobotCalls().find(fn); it != RobotCalls().end()) {
    g.result = it->second(Name(a, "robotName", name), a);
  } else {
    g.refused = "no such function";
  }
  return g;
}

}  // namespace host

// Makes one recorded host call when its turn comes and compares it with the recording. nested is
// true for a call made from within another call's callback. On a divergence it returns early, and
// the caller's loop ends on r.stopped.
void MakeHostCall(Replay &r, ThreadQueue &queue, uint32_t index, bool nested) {
  if (!AwaitTurn(r, index)) return;
  const Entry &e = r.rec.entries[index];
  int64_t outer;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Looked at again under the lock, as another thread may have stopped the replay after the wait
    // ended.
    if (r.stopped) return;
    Begin(r, index);
    // The queue moves on before the call is made, so that the library's calls out during it find
    // their own entries next.
    ++queue.next;
    // A nested call takes the place of the outer one for its duration; the outer index is put back
    // at the end.
    outer = queue.host_call;
    queue.host_call = index;
    queue.robot = Text(e.args, "robotName");
  }
  const host::Gave gave = host::Make(r, e);
  std::lock_guard<std::mutex> lock(r.mutex);
  End(r, index);
  if (!gave.refused.empty()) {
    Diverge(r, &e, &queue, "a call the replay cannot make: " + gave.refused);
    return;
  }
  // The replay stopped while the call ran, so its result may come from ports that were already
  // failing and is not compared.
  if (r.stopped) return;
  // What this call was to make and did not comes first.
  const size_t next = queue.next;
  if (next < queue.entries.size() && gave.made) {
    // A port call left over is one the library did not make in this call;
    // the host's next call, or a callback's, starts a new one.
    const Entry &left = r.rec.entries[queue.entries[next]];
    // After a nested call the next port entry may rightly belong to the outer call, which is still
    // running, so only an outermost call is held to it. The tail of a cut recording is excused
    // too.
    if (left.kind == Kind::kPort && !nested && !OrphanTail(r, queue, next)) {
      Diverge(r, &left, &queue, e.op + " returned without it");
      return;
    }
  }
  if (gave.made) {
    // Results are compared as 32-bit patterns, so a recorded -1 equals a returned 4294967295. A
    // result that is no number counts as different.
    const bool same_result = e.result.is_number() && static_cast<uint32_t>(e.result.get<int64_t>()) == gave.result;
    // Two empty outputs count as equal whatever their JSON kind, since a recording without outputs
    // may hold null where the replay has an empty object.
    if (!same_result || !(gave.out == e.out || (e.out.empty() && gave.out.empty()))) {
      // A copy of the recorded entry with the new result and outputs, so that both sides of the
      // divergence are described in the same form.
      Entry came = e;
      came.result = gave.result;
      came.out = gave.out;
      Diverge(r, &e, &queue, DescribeEntry(came, r.handles));
      return;
    }
  }
  // Reached only when nothing differed, so host_calls counts the calls that agreed, port
  // installers that were passed over included.
  ++r.host_calls;
  queue.host_call = outer;
}

}  // namespace discrobot::replay
