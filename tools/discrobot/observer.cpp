/*
 * Puts itself between the library and its spooler and log file ports, passes the calls on and
 * notes what they reveal. InstallPorts saves the current ports and registers the PortCalls
 * wrappers, which find their Observer through the user pointer. The observations become pending
 * events, which Take hands over, and trace entries; with a simulator, its state is sampled along
 * with them. One mutex guards the handle table, the pending events, the poll count and the current
 * robot. The ports hold a plain pointer to the Observer, so UninstallPorts has to run before the
 * object goes away.
 */
#include "observer.h"

#include <array>
#include <cstring>
#include <utility>

#include "codes.h"

namespace cli {

// OnLogLine compares event texts with this constant to merge a lost command with the printer reset
// behind it, so the table below must use it too.
const char kSentAgain[] = "the robot did not take the command: sent again";

namespace {

// A log line: "MM/DD/YYYY HH:MM:SS  ", two spaces per level, the message,
// CR LF.
constexpr size_t kLogPrefix = 21;

// The recoveries the library's log tells of, by the start of their line.
struct RecoveryLine {
  const char *start;
  const char *words;  // null: the line's own text (after its arrow)
  // True makes the line a kDetail event, false a kRecovery one.
  bool detail;
};

// Shared by the table and the merge test in OnLogLine, as kSentAgain is.
constexpr const char kPrinterReset[] = "the printer reset lost the command: looking for the disc";

// RecoveryOf takes the first entry whose start fits, so an entry that begins with another entry's
// start has to stand before it.
constexpr std::array kRecoveryLines{
    RecoveryLine{"RIGHT INPUT EMPTY: In Kiosk Mode",
                 "right bin empty: went on from the left bin (kiosk mode)", false},
    RecoveryLine{"LEFT INPUT EMPTY: In Kiosk Mode",
                 "left bin empty: went on from the right bin (kiosk mode)", false},
    RecoveryLine{"Mispick from Recorder",
                 "no disc picked at the recorder: tray closed and opened, picking again", false},
    RecoveryLine{"ICE - Most likely carriage stall",
                 "printer carriage stall: robotics reset, trying again", false},
    RecoveryLine{"PRINTER RESET!", kPrinterReset, false},
    RecoveryLine{"!!!! RoboStatus.bLastCmdReq", kSentAgain, false},
    RecoveryLine{"SendingQueue: Error", "a command could not be written: writing it again", false},
    // What a quick pick found, and what the library does about it.
    RecoveryLine{"Disc left in Recorder", nullptr, true},
    RecoveryLine{"QuickPick", nullptr, true},
    RecoveryLine{"-->", nullptr, true},
};

// Cuts spaces in front, and spaces, CR and LF at the end: "    QuickPick\r\n" has first 4 and last
// 12, which leaves the nine characters "QuickPick".
std::string Trim(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \r\n");
  return text.substr(first, last - first + 1);
}

// The dummy handle of a log file nobody asked for: the lines are only read.
char g_unwritten_log;

// The comparison is exact, and a null name is simply no match. Reads of other values are forwarded
// without being counted as polls.
bool IsRobotStatusValue(const char *name) { return name && std::strcmp(name, "VELTRIX") == 0; }

}  // namespace

// Empty words in the answer mean that the line tells of no recovery; OnLogLine relies on that. The
// message may still have its indentation and line end.
Recovery RecoveryOf(const std::string &message) {
  const std::string text = Trim(message);
  for (const RecoveryLine &line : kRecoveryLines) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (text.rfind(line.start, 0) != 0) continue;
    // Of the worker's error lines only the one that writes again is one.
    if (std::strcmp(line.start, "SendingQueue: Error") == 0 &&
        text.find("writing it again") == std::string::npos)
      return {};
    if (line.words) return {line.words, line.detail};
    return {text.rfind("-->", 0) == 0 ? text.substr(3) : text, line.detail};
  }
  return {};
}

// Words for the simulator's location codes, which are a different set from the LOCATION_ values
// given to the library. A code without a case is shown by its number.
std::string SimLocationWord(uint32_t location) {
  switch (location) {
    case DISCROBOT_SIM_LOC_NONE: return "home";
    case DISCROBOT_SIM_LOC_RECORDER: return "recorder";
    case DISCROBOT_SIM_LOC_PRINTER: return "printer";
    case DISCROBOT_SIM_LOC_LEFT_BIN: return "left bin";
    case DISCROBOT_SIM_LOC_RIGHT_BIN: return "right bin";
    case DISCROBOT_SIM_LOC_REJECT: return "reject";
    case DISCROBOT_SIM_LOC_ARM: return "arm";
    case DISCROBOT_SIM_LOC_FLOOR: return "robot floor";
    case DISCROBOT_SIM_LOC_OUTSIDE: return "outside";
    default: return "location " + std::to_string(location);
  }
}

// The C entry points of the wrapping ports. Nothing thrown may cross back
// into the library, so each observation is fenced.
struct PortCalls {
  // The cast holds because InstallPorts sets user to the Observer itself in both ports.
  static Observer &Of(void *user) { return *static_cast<Observer *>(user); }
  static const discrobot_spooler_port &In(void *user) { return Of(user).inner_spooler; }

  // Only the observation goes inside. The forwarded call stays outside, so a failed observation
  // cannot change what the library gets back.
  template <typename F>
  static void Quietly(F &&f) {
    try {
      f();
    } catch (...) {
    }
  }

  static int32_t OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                             const discrobot_printer_defaults *defaults) {
    const auto &in = In(user);
    const int32_t ok = in.open_printer(in.user, name, handle, defaults);
    // Noted only after success, because the handle has no value before that.
    if (ok && handle) Quietly([&] { Of(user).OnOpen(*handle, name); });
    return ok;
  }
  static int32_t ClosePrinter(void *user, discrobot_printer_handle handle) {
    const auto &in = In(user);
    // The entry goes before the handle is closed. Afterwards another thread could be given the
    // same handle value, and a late erase would remove its new entry.
    Quietly([&] { Of(user).OnClose(handle); });
    return in.close_printer(in.user, handle);
  }
  static int32_t GetPrinter(void *user, discrobot_printer_handle handle, uint32_t level,
                            uint8_t *buffer, uint32_t size, uint32_t *needed) {
    const auto &in = In(user);
    return in.get_printer(in.user, handle, level, buffer, size, needed);
  }
  static int32_t SetPrinter(void *user, discrobot_printer_handle handle, uint32_t level,
                            const uint8_t *info, uint32_t command) {
    const auto &in = In(user);
    return in.set_printer(in.user, handle, level, info, command);
  }
  static uint32_t SetPrinterData(void *user, discrobot_printer_handle handle, const char *name,
                                 uint32_t type, const uint8_t *data, uint32_t size) {
    const auto &in = In(user);
    return in.set_printer_data(in.user, handle, name, type, data, size);
  }
  static uint32_t GetPrinterData(void *user, discrobot_printer_handle handle, const char *name,
                                 uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed) {
    const auto &in = In(user);
    const uint32_t result = in.get_printer_data(in.user, handle, name, type, data, size, needed);
    // A read counts as a poll whether or not it succeeded, and it is noted after the port has
    // answered.
    if (IsRobotStatusValue(name)) Quietly([&] { Of(user).OnPoll(handle); });
    return result;
  }
  static int32_t EnumPrinters(void *user, uint32_t flags, const char *name, uint32_t level,
                              uint8_t *buffer, uint32_t size, uint32_t *needed,
                              uint32_t *returned) {
    const auto &in = In(user);
    return in.enum_printers(in.user, flags, name, level, buffer, size, needed, returned);
  }
  static uint32_t StartDoc(void *user, discrobot_printer_handle handle, uint32_t level,
                           const discrobot_doc_info_1 *doc) {
    const auto &in = In(user);
    const uint32_t job = in.start_doc_printer(in.user, handle, level, doc);
    // A job number of zero means the document did not start, so the handle keeps its earlier
    // state.
    if (job) Quietly([&] { Of(user).OnStartDoc(handle, doc); });
    return job;
  }
  static int32_t StartPage(void *user, discrobot_printer_handle handle) {
    const auto &in = In(user);
    return in.start_page_printer(in.user, handle);
  }
  static int32_t EndPage(void *user, discrobot_printer_handle handle) {
    const auto &in = In(user);
    return in.end_page_printer(in.user, handle);
  }
  static int32_t EndDoc(void *user, discrobot_printer_handle handle) {
    const auto &in = In(user);
    return in.end_doc_printer(in.user, handle);
  }
  static int32_t WritePrinter(void *user, discrobot_printer_handle handle, const void *data,
                              uint32_t count, uint32_t *written) {
    const auto &in = In(user);
    const int32_t ok = in.write_printer(in.user, handle, data, count, written);
    if (ok) Quietly([&] { Of(user).OnWrite(handle, data, count); });
    return ok;
  }
  static int32_t DriverDirectory(void *user, const char *server, const char *environment,
                                 uint32_t level, uint8_t *buffer, uint32_t size,
                                 uint32_t *needed) {
    const auto &in = In(user);
    return in.get_printer_driver_directory(in.user, server, environment, level, buffer, size,
                                           needed);
  }
  static uint32_t LastError(void *user) {
    const auto &in = In(user);
    return in.get_last_error(in.user);
  }

  // The log file: the user's own file (if any) gets the lines up to the
  // level asked for; every line is read for the recoveries it tells of.
  static const discrobot_logfile_port &Log(void *user) { return Of(user).inner_log; }
  static void *LogOpen(void *user, const char *path) {
    Observer &o = Of(user);
    // log_path_ only decides whether a file is wanted; the path opened is the one the library
    // passes. The dummy's address is a non-null handle, so the library goes on sending its lines.
    if (o.log_path_.empty()) return &g_unwritten_log;
    return Log(user).open(Log(user).user, path);
  }
  // As LogOpen, telling a file another writer holds from one that cannot be
  // opened at all, as the port beneath tells it.
  static void *LogOpenChecked(void *user, const char *path, int32_t *held) {
    Observer &o = Of(user);
    *held = 0;
    if (o.log_path_.empty()) return &g_unwritten_log;
    const auto &in = Log(user);
    // A port without open_checked cannot tell the two cases apart, so held is then set to 1
    // whatever open returns.
    if (in.open_checked != nullptr) return in.open_checked(in.user, path, held);
    *held = 1;
    return in.open(in.user, path);
  }
  static int64_t LogSize(void *user, void *file) {
    // The port beneath never opened the dummy and must never be given it. Each log call answers
    // for it here: size zero, and success for truncate and append.
    if (file == &g_unwritten_log) return 0;
    return Log(user).size(Log(user).user, file);
  }
  static int32_t LogTruncate(void *user, void *file) {
    if (file == &g_unwritten_log) return 1;
    return Log(user).truncate(Log(user).user, file);
  }
  static int32_t LogAppend(void *user, void *file, const char *data, uint32_t length) {
    Observer &o = Of(user);
    // Comes before the level test, so recoveries are noticed even in lines too deep for the user's
    // file.
    Quietly([&] { o.OnLogLine(data, length); });
    if (file == &g_unwritten_log) return 1;
    // The level of a line is its indentation: two spaces per level.
    size_t spaces = 0;
    while (kLogPrefix + spaces < length && data[kLogPrefix + spaces] == ' ') ++spaces;
    // Four spaces after the prefix make level 2, which is written if log_level_ is 2 or more. A
    // line held back still returns 1, so the library sees a successful write.
    if (static_cast<int>(spaces / 2) > o.log_level_) return 1;
    return Log(user).append(Log(user).user, file, data, length);
  }
  static void LogClose(void *user, void *file) {
    if (file == &g_unwritten_log) return;
    Log(user).close(Log(user).user, file);
  }
};

// Without a simulator sim is null, and sampling does nothing. The inner ports stay zeroed until
// InstallPorts fills them.
Observer::Observer(std::function<uint64_t()> now, discrobot_sim *sim)
    : inner_spooler{}, inner_log{}, now_(std::move(now)), sim_(sim) {}

// The path and level are set first, since the wrappers read them as soon as the ports are
// registered.
void Observer::InstallPorts(const std::string &log_path, int log_level) {
  log_path_ = log_path;
  log_level_ = log_level;
  // Both ports must be fetched before the set calls below: the wrappers forward to these copies,
  // and UninstallPorts puts them back.
  discrobot_get_spooler_port(&inner_spooler);
  discrobot_get_logfile_port(&inner_log);
  discrobot_spooler_port sp{};
  sp.version = DISCROBOT_SPOOLER_PORT_VERSION;
  sp.user = this;
  sp.open_printer = PortCalls::OpenPrinter;
  sp.close_printer = PortCalls::ClosePrinter;
  sp.get_printer = PortCalls::GetPrinter;
  sp.set_printer = PortCalls::SetPrinter;
  sp.set_printer_data = PortCalls::SetPrinterData;
  sp.get_printer_data = PortCalls::GetPrinterData;
  sp.enum_printers = PortCalls::EnumPrinters;
  sp.start_doc_printer = PortCalls::StartDoc;
  sp.start_page_printer = PortCalls::StartPage;
  sp.end_page_printer = PortCalls::EndPage;
  sp.end_doc_printer = PortCalls::EndDoc;
  sp.write_printer = PortCalls::WritePrinter;
  sp.get_printer_driver_directory = PortCalls::DriverDirectory;
  sp.get_last_error = PortCalls::LastError;
  discrobot_set_spooler_port(&sp);
  discrobot_logfile_port lp{};
  lp.version = DISCROBOT_LOGFILE_PORT_VERSION;
  lp.user = this;
  lp.open = PortCalls::LogOpen;
  lp.size = PortCalls::LogSize;
  lp.truncate = PortCalls::LogTruncate;
  lp.append = PortCalls::LogAppend;
  lp.close = PortCalls::LogClose;
  lp.open_checked = PortCalls::LogOpenChecked;
  discrobot_set_logfile_port(&lp);
}

// Needs an earlier InstallPorts, because until then the saved ports are all zero.
void Observer::UninstallPorts() {
  discrobot_set_spooler_port(&inner_spooler);
  discrobot_set_logfile_port(&inner_log);
}

// Log lines do not say which robot they concern, so OnLogLine files them under the name set here.
// It has to be set before the lines of a job arrive.
void Observer::SetCurrentRobot(const std::string &robot) {
  std::lock_guard hold(mutex_);
  current_robot_ = robot;
}

std::vector<Event> Observer::Take() {
  std::lock_guard hold(mutex_);
  // Swapping in an empty list under the lock hands out each event once and loses none that arrives
  // meanwhile.
  return std::exchange(pending_, {});
}

int Observer::polls() const {
  std::lock_guard hold(mutex_);
  return polls_;
}

// Takes no lock of its own: the caller must hold mutex_.
void Observer::Push(EventKind kind, const std::string &robot, const std::string &text) {
  pending_.push_back(Event{now_(), kind, robot, text});
}

void Observer::OnOpen(discrobot_printer_handle handle, const char *name) {
  std::lock_guard hold(mutex_);
  // A handle value that is used again replaces its old entry. command_job starts false, so writes
  // are ignored until OnStartDoc has seen a RAW document.
  handles_[handle] = Handle{name ? name : "", false};
}

void Observer::OnClose(discrobot_printer_handle handle) {
  std::lock_guard hold(mutex_);
  handles_.erase(handle);
}

void Observer::OnStartDoc(discrobot_printer_handle handle, const discrobot_doc_info_1 *doc) {
  std::lock_guard hold(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || !doc) return;
  // Set anew for each document, so a later one of another type on the same handle turns command
  // reading off again.
  it->second.command_job = doc->datatype && std::strcmp(doc->datatype, "RAW") == 0;
}

void Observer::OnWrite(discrobot_printer_handle handle, const void *data, uint32_t count) {
  std::lock_guard hold(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.command_job || !data) return;
  const auto *bytes = static_cast<const uint8_t *>(data);
  // A write holds whole frames; the two-frame sequence's second half is no
  // command of its own.
  if (count < 8 || bytes[0] != 0x1B || bytes[1] != 0x04) return;
  const std::string name = CommandName(bytes[2]);
  const std::string &robot = it->second.queue;
  Push(EventKind::kCommand, robot, name);
  trace_.Instant(robot, Track::kCommands, name, "command", now_());
  // The lock is already held, hence SampleLocked and not Sample, which would try to take it again.
  SampleLocked(robot);
}

// Polls go into the count and the trace but not into the pending events, so Take does not return
// them.
void Observer::OnPoll(discrobot_printer_handle handle) {
  std::lock_guard hold(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  ++polls_;
  trace_.Instant(it->second.queue, Track::kPolls, "status", "poll", now_());
  SampleLocked(it->second.queue);
}

void Observer::OnLogLine(const char *data, uint32_t length) {
  // A line no longer than the prefix has no message to read.
  if (!data || length <= kLogPrefix) return;
  const std::string message(data + kLogPrefix, length - kLogPrefix);
  // The text is examined before the lock is taken, so ordinary log lines never wait for it.
  const Recovery recovery = RecoveryOf(message);
  if (recovery.words.empty()) return;
  std::lock_guard hold(mutex_);
  trace_.Instant(current_robot_, Track::kRecoveries, recovery.words,
                 recovery.detail ? "recovery detail" : "recovery", now_(), {{"log", Trim(message)}});
  // A command lost in a printer reset is first seen as one the robot did
  // not take: it is one recovery, the reset's.
  if (recovery.words == kPrinterReset && !pending_.empty() &&
      pending_.back().kind == EventKind::kRecovery && pending_.back().text == kSentAgain) {
    // Rewriting the waiting event leaves one recovery where there would be two. This works only
    // while that event is the newest one pending: if Take has collected it, or another event
    // followed, both are reported. The trace keeps both entries in any case.
    pending_.back().text = recovery.words;
    return;
  }
  Push(recovery.detail ? EventKind::kDetail : EventKind::kRecovery, current_robot_, recovery.words);
}

void Observer::NoteTray(const std::string &robot, bool close) {
  std::lock_guard hold(mutex_);
  const std::string text = close ? "recorder tray closed" : "recorder tray opened";
  Push(EventKind::kTray, robot, text);
  trace_.Instant(robot, Track::kCommands, text, "callback", now_());
}

// Records a span with a start and an end, in the trace only; no event is queued.
void Observer::NoteHost(const std::string &robot, const std::string &name, uint64_t start_ms,
                        uint64_t end_ms, nlohmann::json args) {
  trace_.Slice(robot, Track::kJob, name, "host", start_ms, end_ms, std::move(args));
}

void Observer::Sample(const std::string &robot) {
  std::lock_guard hold(mutex_);
  SampleLocked(robot);
}

// The caller must hold mutex_. Without a simulator, a robot name or a successful state read,
// nothing is recorded.
void Observer::SampleLocked(const std::string &robot) {
  if (!sim_ || robot.empty()) return;
  discrobot_sim_robot_state st{};
  if (discrobot_sim_get_robot_state(sim_, robot.c_str(), &st) != DISCROBOT_SIM_OK) return;
  // One time for all four tracks, so that they line up in the trace.
  const uint64_t t = now_();
  // The first true condition wins: a robot both printing and busy is "printing", and with error
  // flags set "printing (error flags)".
  std::string state = st.printing ? "printing" : st.cover_open ? "cover open" : st.busy ? "busy" : "idle";
  if (st.error_flags) state += " (error flags)";
  trace_.Level(robot, Track::kRobotState, state, t);
  trace_.Level(robot, Track::kArm, "arm at " + SimLocationWord(st.arm_position), t);
  std::string tray = "tray ";
  // printer_tray is a character code; zero would put a NUL into the text, so it is shown as a
  // question mark.
  tray += static_cast<char>(st.printer_tray ? st.printer_tray : '?');
  trace_.Level(robot, Track::kPrinterTray, tray, t);
  trace_.Level(robot, Track::kRecorderTray, st.recorder_open ? "open" : "closed", t);
}

}  // namespace cli
