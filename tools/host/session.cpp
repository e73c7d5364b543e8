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

void OnInterrupt() {
  // A second Ctrl-C while the first is being handled ends the process, on
  // a clean line for the shell's prompt, its trace ended as a whole file.
  if (g_interrupted.exchange(1)) {
    Trace::EndInHaste();
    platform::ClearLineNow();
    platform::EndNow(kExitInterrupted);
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
// where this run begins in a log that holds several.
void StartLog(const std::string &path, const std::string &command_line) {
  std::error_code unknown;
  if (std::filesystem::is_directory(platform::FilePath(path), unknown))
    throw Failure(kExitSetup, "cannot write the log file " + path + ": it is a folder");
  errno = 0;
  std::ofstream log(path, std::ios::app);
  if (!log) throw Failure(kExitSetup, "cannot write the log file " + path + ": " + std::strerror(errno ? errno : EIO));
  const discrobot_local_time t = LocalNow();
  char when[64];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  log << "==== discrobot run of " << when << " (process " << platform::ThisProcess() << "): " << command_line << '\n';
  if (!log.flush()) throw Failure(kExitSetup, "cannot write the log file " + path + ": " + std::strerror(EIO));
}

}  // namespace

void InstallInterruptHandler() { platform::InstallInterruptHandler(OnInterrupt); }

bool CancelledFromElsewhere() { return platform::InterruptSent(); }

bool Interrupted() {
  return g_interrupted.load() != 0 || platform::InterruptSent() || (g_session && g_session->OutOfTime());
}

Session::Session(const GlobalOptions &options, const HostOptions &host, bool beside_holder,
                 std::span<const ScenarioSection> sections)
    : options_(options), host_(host), sections_(sections.begin(), sections.end()) {
  real_start_ = std::chrono::steady_clock::now();
  // Files named on the command line are checked before anything runs: a
  // log the library cannot open would cost it half a second a line.
  if (!options_.log_file.empty()) StartLog(options_.log_file, options_.command_line);
  if (!options_.trace_file.empty() && !std::ofstream(options_.trace_file, std::ios::app))
    throw Failure(kExitSetup, "cannot write the trace file " + options_.trace_file);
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
    w.interrupted = [] { return Interrupted(); };
    sim_world_ = std::make_unique<SimWorld>(w, sections_);
    world_ = sim_world_.get();
    // Kiosk mode is the library's setting: applied once the robots are found.
    kiosk_robots = sim_world_->scenario().kiosk_robots;
  } else {
    real_world_ = std::make_unique<RealWorld>();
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
  start_tick_ = clock_port_.tick_ms(clock_port_.user);

  observer_ = std::make_unique<Observer>([this] { return NowMs(); }, start_tick_, sim());
  // A command's first job on a robot makes it reachable from another
  // terminal; each step's end is written for the commands beside.
  observer_->SetHostHooks({[this](const std::string &robot) { NoteJob(robot, options_.command, false); },
                           [this](const std::string &, const std::string &step) { StepDone(step); }});
  if (!options_.trace_file.empty() && !observer_->trace().Open(options_.trace_file))
    throw Failure(kExitSetup, "cannot write the trace file " + options_.trace_file);
  observer_->InstallPorts();
  g_session = this;
  g_drive = options_.drive;

  // What the library does by itself comes as events: the log is only the
  // user's, and without --log there is none.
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
  const uint32_t result = Robot_EnumRobots(names.data(), kSlotSize, &count);
  if (result != RES_SUCCESS && result != RES_ARRAY_OVERFLOW) throw Refused("Robot_EnumRobots", result);
  for (uint32_t i = 0; i < count; ++i) robots_.emplace_back(&names[i * kSlotSize]);
  for (const std::string &name : kiosk_robots)
    if (std::find(robots_.begin(), robots_.end(), name) != robots_.end())
      Robot_SetRobotOptions(name.c_str(), OPTION_KIOSK_MODE);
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
  initialised_ = false;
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

std::string Session::Resolve(const std::string &name) const {
  if (robots_.empty()) throw Failure(kExitNoRobot, "no robot found on " + where());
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
  throw Failure(kExitNoRobot, "no robot named \"" + name + "\"; see discrobot list");
}

bool Session::OutOfTime() const {
  return virtual_time() && host_.robot_ms_limit && NowMs() > host_.robot_ms_limit;
}

uint64_t Session::NowMs() const {
  return static_cast<uint32_t>(clock_port_.tick_ms(clock_port_.user) - start_tick_);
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
