#include "host/session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "words/codes.h"

namespace cli {

std::atomic<int> g_interrupted{0};

namespace {

void OnInterrupt(platform::Interrupt kind) {
  // A second Ctrl-C while the first is being handled ends the process, on
  // a clean line for the shell's prompt, its trace ended as a whole file.
  int none = 0;
  if (!g_interrupted.compare_exchange_strong(none, static_cast<int>(kind))) {
    Trace::EndInHaste();
    platform::ClearLineNow();
    platform::EndNow(kind == platform::Interrupt::kTerminate ? kExitTerminated : kExitInterrupted);
  }
}

// The recorder-tray callback carries no user data: the session in force.
Session *g_session = nullptr;
std::string g_drive;

void OpenCloseRecorder(const char *robot, uint32_t, uint32_t, uint32_t close) {
  if (!g_session || !robot) return;
  g_session->observer().NoteTray(robot, close != 0);
  if (g_session->simulated()) {
    discrobot_sim_open_close_callback(robot, 0, 0, close);
    return;
  }
  platform::MoveRecorderTray(g_drive, close != 0);
}

extern "C" void DISCROBOT_CALL OpenCloseCallback(const char *robot, uint32_t zero1, uint32_t zero2,
                                                 uint32_t close) {
  try {
    OpenCloseRecorder(robot, zero1, zero2, close);
  } catch (...) {
  }
}

// Whether the machine's own spooler has any printer queue at all; without
// one there is nothing but the simulator to run on.
bool SystemSpoolerHasPrinters() {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  uint32_t needed = 0, returned = 0;
  if (sp.enum_printers(sp.user, DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed,
                       &returned))
    return returned > 0;
  return needed > 0;
}

// A line of the command line's own, before the library's first, that marks
// where this run begins in a log that holds several. The log is a regular
// file (platform.h): the library opens it by its name afterwards.
void StartLog(const std::string &path, const std::string &command_line) {
  const discrobot_local_time t = LocalNow();
  char when[64];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  const std::string line = "==== discrobot run of " + std::string(when) + " (process " +
                           std::to_string(platform::ThisProcess()) + "): " + command_line + "\n";
  if (const std::optional<std::string> why = platform::AppendToFile(path, line))
    throw Failure(kExitSetup, "cannot write the log file " + path + ": " + *why);
}

// Where the options an operator set for real robots are kept: beside the
// user's simulated robots.
std::string RealOptionsFile() {
  const std::string state = platform::DefaultStatePath();
  if (state.empty()) return "";
  return (platform::FilePath(state).parent_path() / "robot-options").string();
}

}  // namespace

void InstallInterruptHandler() { platform::InstallInterruptHandler(OnInterrupt); }

bool CancelledFromElsewhere() { return platform::InterruptSent(); }

bool Interrupted() {
  return g_interrupted.load() != 0 || platform::InterruptSent() || (g_session && g_session->OutOfTime());
}

std::string InterruptCause() {
  switch (static_cast<platform::Interrupt>(g_interrupted.load())) {
    case platform::Interrupt::kCtrlC: return "Ctrl-C";
    case platform::Interrupt::kCtrlBreak: return "Ctrl-Break";
    case platform::Interrupt::kTerminate: return "SIGTERM";
  }
  // Another process's cancel comes as Ctrl-C would (platform.h).
  if (platform::InterruptSent()) return "Ctrl-C";
  if (g_session && g_session->OutOfTime()) return "its robot-time limit";
  return {};
}

int ExitStatusFor(int status) {
  const bool terminated = g_interrupted.load() == static_cast<int>(platform::Interrupt::kTerminate);
  return status == kExitInterrupted && terminated ? kExitTerminated : status;
}

Session::Session(const GlobalOptions &options, const HostOptions &host, bool beside_holder,
                 std::span<const ScenarioSection> sections)
    : options_(options), host_(host), sections_(sections.begin(), sections.end()) {
  real_start_ = std::chrono::steady_clock::now();
  // Files named on the command line are checked before anything runs: a
  // log the library cannot open would cost it half a second a line.
  if (!options_.log_file.empty()) StartLog(options_.log_file, options_.command_line);
  if (!options_.trace_file.empty())
    if (const std::optional<std::string> why = platform::AppendToFile(options_.trace_file, ""))
      throw Failure(kExitSetup, "cannot write the trace file " + options_.trace_file + ": " + *why);
  // The library records into its file quietly, and without it on a file it
  // cannot have: a user who asked for a recording is told before anything
  // runs.
  if (!options_.record_file.empty()) {
    if (options_.record_file == options_.log_file)
      throw Failure(kExitSetup, "cannot record into " + options_.record_file + ": it is the log's own file");
    if (const std::optional<std::string> why = platform::AppendToFile(options_.record_file, ""))
      throw Failure(kExitSetup, "cannot record into " + options_.record_file + ": " + *why);
  }
  // The simulated registry's file, which the simulator opens by its name.
  if (!options_.sim_registry.empty())
    if (const std::optional<std::string> why = platform::NotRegularFile(options_.sim_registry))
      throw Failure(kExitSetup, "cannot use " + options_.sim_registry + " for the simulated registry: " + *why);
  try {
    Open(beside_holder, false);
  } catch (...) {
    TearDown();
    throw;
  }
}

void Session::Open(bool beside_holder, bool reader) {
  const bool use_sim = host_.contained || options_.sim_given || !options_.sim_state.empty() || options_.sim_reset ||
                       (!options_.no_sim && !SystemSpoolerHasPrinters());
  std::vector<std::string> kiosk_robots;
  if (use_sim) {
    SimWorldSettings w;
    w.scenario_file = options_.scenario_file;
    w.realtime = options_.realtime;
    w.sim_registry = options_.sim_registry;
    w.state_file = options_.sim_state;
    w.own_state_file = !host_.contained;
    w.reset = options_.sim_reset && !reader;
    w.beside_holder = beside_holder;
    w.reader = reader;
    // Nobody runs beside a contained run: it keeps its state to the call.
    w.checkpoints = !host_.contained;
    w.command_line = options_.command_line;
    w.job_alarms = !host_.follow_by_looking;
    w.start_tick = host_.start_tick;
    w.interrupted = [] { return Interrupted(); };
    sim_world_ = std::make_unique<SimWorld>(w, sections_);
    world_ = sim_world_.get();
    // Kiosk mode is the library's setting: applied once the robots are found.
    kiosk_robots = sim_world_->scenario().kiosk_robots;
  } else {
    real_world_ = std::make_unique<RealWorld>(host_.contained ? std::string() : RealOptionsFile());
    world_ = real_world_.get();
  }
  Start(kiosk_robots);
}

void Session::Reopen() {
  CloseWorld();
  try {
    Open(false, true);
  } catch (...) {
    TearDown();
    throw;
  }
}

const std::optional<HolderNote> &Session::holder() const {
  static const std::optional<HolderNote> kNone;
  return sim_world_ ? sim_world_->holder() : kNone;
}

std::string Session::StatePath() const {
  const std::string path = sim_world_ ? sim_world_->StatePath() : std::string();
  if (path.empty()) return path;
  std::error_code unknown;
  const std::filesystem::path absolute = std::filesystem::absolute(platform::FilePath(path), unknown);
  return unknown ? path : absolute.lexically_normal().string();
}

void Session::StepDone(const std::string &step) {
  if (sim_world_) sim_world_->Checkpoint(step);
}

JobNote Session::NoteJob(const std::string &robot, const std::string &job, bool background) {
  const std::lock_guard<std::mutex> hold(jobs_mutex_);
  const auto found = job_notes_.find(robot);
  if (found != job_notes_.end()) return found->second.note;
  JobNote note;
  note.robot = robot;
  note.job = job;
  note.command = options_.command_line;
  note.state = StatePath();
  note.background = background;
  note.process = platform::ThisProcess();
  note.started = platform::ProcessStartTime(note.process);
  note.since = static_cast<int64_t>(std::time(nullptr));
  // A run contained in its caller reaches no other process, and none it.
  const std::string file = host_.contained ? std::string() : WriteJobNote(note).value_or("");
  job_notes_[robot] = {note, file};
  return note;
}

void Session::AtClose(std::function<void(const std::optional<std::string> &lost)> action) {
  at_close_.push_back(std::move(action));
}

void Session::Start(const std::vector<std::string> &kiosk_robots) {
  robots_.clear();
  discrobot_get_clock_port(&clock_port_);
  elapsed_ = std::make_unique<Elapsed>(clock_port_.tick_ms(clock_port_.user));

  observer_ = std::make_unique<Observer>([this] { return NowMs(); },
                                        [this](uint32_t tick) { return elapsed_->At(tick); }, sim());
  // A command's first job on a robot makes it reachable from another
  // terminal; each step's end is written for the commands beside.
  observer_->SetHostHooks({[this](const std::string &robot) { NoteJob(robot, options_.command, false); },
                           [this](const std::string &, const std::string &step) { StepDone(step); }});
  std::string why;
  if (!options_.trace_file.empty() && !observer_->trace().Open(options_.trace_file, &why))
    throw Failure(kExitSetup, "cannot write the trace file " + options_.trace_file + ": " + why);
  observer_->InstallPorts();
  // The world's spooler is in force by now; the library's is not yet.
  discovery_ = std::make_unique<DiscoveryWatch>();
  g_session = this;
  g_drive = options_.drive;

  // What the library does by itself comes as events: the log is only the
  // user's, and without --log there is none.
  // The library records what it is asked and what it asks, from here on.
  if (!options_.record_file.empty()) discrobot_set_record_file(options_.record_file.c_str());
  if (options_.log_file.empty())
    Robot_Initialize(nullptr, 0);
  else
    Robot_Initialize(options_.log_file.c_str(), static_cast<uint32_t>(options_.log_level));
  initialised_ = true;
  Robot_SetOpenCloseFunction(OpenCloseCallback);
  Enumerate(kiosk_robots);
}

const nlohmann::json &Session::scenario_section(const std::string &name) const {
  static const nlohmann::json kNone = nlohmann::json::object();
  if (!sim_world_) return kNone;
  const auto &sections = sim_world_->scenario().sections;
  const auto it = sections.find(name);
  return it == sections.end() ? kNone : it->second;
}

void Session::TakeStateOver() const {
  if (sim_world_) sim_world_->TakeStateOver();
}

void Session::Enumerate(const std::vector<std::string> &kiosk_robots) {
  constexpr uint32_t kSlots = 64;
  constexpr uint32_t kSlotSize = 100;
  std::vector<char> names(kSlots * kSlotSize, '\0');
  uint32_t count = kSlots;
  discovery_->Begin();
  const uint32_t result = Robot_EnumRobots(names.data(), kSlotSize, &count);
  if (result != RES_SUCCESS && result != RES_ARRAY_OVERFLOW) {
    discovery_->End({}, false);
    throw Refused("Robot_EnumRobots", result);
  }
  for (uint32_t i = 0; i < count; ++i) robots_.emplace_back(&names[i * kSlotSize]);
  silent_ = discovery_->End(robots_, result == RES_ARRAY_OVERFLOW);
  // Discovery has set every robot's options afresh: kiosk mode as the
  // operator last set it in a command before this one, else as the
  // scenario starts the robot.
  for (const std::string &robot : robots_) {
    const bool kiosk = world_->Options().Kiosk(robot).value_or(
        std::find(kiosk_robots.begin(), kiosk_robots.end(), robot) != kiosk_robots.end());
    if (kiosk) Robot_SetRobotOptions(robot.c_str(), OPTION_KIOSK_MODE);
  }
}

void Session::SetKiosk(const std::string &robot, bool on) {
  Check("Robot_SetRobotOptions", Robot_SetRobotOptions(robot.c_str(), on ? OPTION_KIOSK_MODE : 0));
  world_->KeepKiosk(robot, on);
}

std::optional<record::FreshWorld> Session::FreshWorld() const {
  if (!sim_world_ || !sim_world_->fresh()) return std::nullopt;
  const FreshStart &fresh = *sim_world_->fresh();
  record::FreshWorld told;
  told.why = fresh.why == FreshStart::Why::kNoneKept  ? record::FreshWorld::Why::kNoneKept
             : fresh.why == FreshStart::Why::kChanged ? record::FreshWorld::Why::kChanged
                                                      : record::FreshWorld::Why::kOther;
  told.scenario = sim_world_->scenario().name;
  told.other = fresh.other;
  told.state_file = fresh.state_file;
  return told;
}

std::optional<std::string> Session::KeepState() {
  if (sim_world_ && !save_error_) save_error_ = sim_world_->Keep(robots_);
  return save_error_;
}

Session::~Session() { TearDown(); }

void Session::LeaveTraceToOthers() {
  if (sim_world_) sim_world_->LeaveStateToOthers();
  if (observer_) observer_->trace().LeaveToOthers();
}

std::optional<std::string> Session::Close() {
  TearDown();
  return save_error_;
}

void Session::CloseWorld() {
  if (initialised_) Robot_Destroy();
  if (!options_.record_file.empty()) discrobot_set_record_file(nullptr);
  initialised_ = false;
  // Before the world takes its own spooler back.
  discovery_.reset();
  // Once the library's jobs have stopped, the robots are as this command
  // leaves them.
  if (sim_world_ && !save_error_) save_error_ = sim_world_->Keep(robots_);
  if (observer_) observer_->trace().Close(NowMs());
  if (observer_) observer_->UninstallPorts();
  observer_.reset();
  g_session = nullptr;
  world_ = nullptr;
  sim_world_.reset();
  real_world_.reset();
}

void Session::TearDown() {
  CloseWorld();
  // The robots kept and their lock let go: what waits for that (a
  // background job's outcome), then the job notes go.
  std::vector<std::function<void(const std::optional<std::string> &)>> actions;
  actions.swap(at_close_);
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    try {
      (*it)(save_error_);
    } catch (...) {
    }
  }
  const std::lock_guard<std::mutex> hold(jobs_mutex_);
  for (const auto &[robot, noted] : job_notes_)
    if (!noted.file.empty()) RemoveJobNote(noted.file);
  job_notes_.clear();
}

std::string Session::where() const {
  if (!sim_world_) return "this machine's spooler";
  return "the simulator (" + sim_world_->scenario().name + (virtual_time() ? ", virtual time)" : ", real time)");
}

std::string Session::NoRobotFound() const {
  return "no robot found on " + where() + (silent_.empty() ? "" : "; " + SilentQueuesText(silent_));
}

std::string Session::Resolve(const std::string &name) const {
  if (robots_.empty()) throw Failure(kExitNoRobot, NoRobotFound());
  if (name.empty()) {
    if (robots_.size() == 1) return robots_.front();
    std::string all;
    for (const std::string &r : robots_) all += (all.empty() ? "" : ", ") + ("\"" + r + "\"");
    throw Failure(kExitNoRobot, "several robots found; name one of " + all);
  }
  for (const std::string &r : robots_)
    if (r == name) return r;
  // A number is the robot's place in the list, whichever robots' names
  // hold its digits: "0" and "3" of two robots are the same mistake.
  const bool number = std::all_of(name.begin(), name.end(), ::isdigit) && name.size() < 4 &&
                      (name == "0" || name[0] != '0');
  if (number) {
    const size_t n = std::stoul(name);
    if (n >= 1 && n <= robots_.size()) return robots_[n - 1];
    throw Failure(kExitNoRobot, "no robot number " + name + ": discrobot list shows " +
                                    (robots_.size() == 1 ? "robot 1 only" : "robots 1 to " + std::to_string(robots_.size())));
  }
  std::vector<std::string> matches;
  for (const std::string &r : robots_)
    if (Lower(r).find(Lower(name)) != std::string::npos) matches.push_back(r);
  if (matches.size() == 1) return matches.front();
  if (matches.size() > 1)
    throw Failure(kExitNoRobot, "\"" + name + "\" names more than one robot; say which");
  // A queue discovery left out: the robot is there, but did not answer.
  for (const record::SilentQueue &q : silent_)
    if (Lower(q.queue).find(Lower(name)) != std::string::npos)
      throw Failure(kExitNoRobot, "\"" + q.queue + "\" did not answer as a robot (" + q.why +
                                      "): see that it is switched on and connected");
  throw Failure(kExitNoRobot, "no robot named \"" + name + "\"; see discrobot list");
}

bool Session::OutOfTime() const {
  return virtual_time() && host_.robot_ms_limit && NowMs() > host_.robot_ms_limit;
}

uint64_t Session::NowMs() const {
  return elapsed_ ? elapsed_->At(clock_port_.tick_ms(clock_port_.user)) : 0;
}

void Session::Sleep(uint32_t ms) {
  clock_port_.sleep_ms(clock_port_.user, ms);
  // A run of thousands of discs holds no more than a run of a few.
  if (sim_world_) sim_world_->ForgetHistory();
  if (sim_world_) sim_world_->CheckpointIfDue();
  Pace();
}

uint32_t Session::WaitOn(JobAlarm *alarm, uint32_t period_ms, uint32_t most) {
  if (alarm == nullptr || most <= 1) {
    Sleep(period_ms);
    return 1;
  }
  const uint32_t periods = alarm->Wait(period_ms, most);
  if (sim_world_) sim_world_->ForgetHistory();
  if (sim_world_) sim_world_->CheckpointIfDue();
  Pace();
  return periods;
}

void Session::Pace() { world_->Pace(NowMs()); }

void Session::SetSpeed(double speed) {
  if (sim_world_) sim_world_->SetSpeed(speed, real_start_);
}

}  // namespace cli
