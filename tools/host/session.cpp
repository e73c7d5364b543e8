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

#include "world/builtin.h"
#include "words/codes.h"
#include "platform/platform.h"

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

// The scenario's text, or why it cannot be had: a folder opens as a file
// that reads as nothing, which would be taken for a JSON error.
std::string ReadFile(const std::string &path) {
  std::error_code unknown;
  if (std::filesystem::is_directory(platform::FilePath(path), unknown))
    throw Failure(kExitSetup, "cannot read the scenario file " + path + ": it is a folder");
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure(kExitSetup, "cannot read the scenario file " + path + ": " + std::strerror(errno ? errno : EIO));
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) throw Failure(kExitSetup, "cannot read the scenario file " + path + ": " + std::strerror(EIO));
  if (text.str().empty()) throw Failure(kExitSetup, "the scenario file " + path + " is empty");
  return text.str();
}

uint32_t SimLocation(const std::string &word, const std::string &scenario) {
  static const std::pair<const char *, uint32_t> kWords[] = {
      {"left", DISCROBOT_SIM_LOC_LEFT_BIN},   {"right", DISCROBOT_SIM_LOC_RIGHT_BIN},
      {"reject", DISCROBOT_SIM_LOC_REJECT},   {"printer", DISCROBOT_SIM_LOC_PRINTER},
      {"recorder", DISCROBOT_SIM_LOC_RECORDER}, {"floor", DISCROBOT_SIM_LOC_FLOOR},
      {"outside", DISCROBOT_SIM_LOC_OUTSIDE}};
  for (const auto &[name, location] : kWords)
    if (word == name) return location;
  throw Failure(kExitSetup, "scenario " + scenario + ": unknown place \"" + word + "\" in \"operator_moves\"");
}

// Which scenario a saved state grew from: its text, by an FNV-1a hash.
std::string ScenarioId(const std::string &text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return id;
}

// The state file: the simulator's own state with what the command line
// needs to know of it.
constexpr const char *kStateWhat = "simulated robots";
constexpr int kStateVersion = 1;

bool IsCount(const nlohmann::json &value) {
  return value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX;
}

// An object of the command line's own holds its keys only: a misspelt one
// would leave its setting at the default unseen.
void OnlyKeys(const nlohmann::json &object, const std::vector<std::string> &known, const std::string &where,
              const std::string &name) {
  for (const auto &item : object.items()) {
    if (std::find(known.begin(), known.end(), item.key()) != known.end()) continue;
    std::string list;
    for (const std::string &key : known) list += (list.empty() ? "" : ", ") + key;
    throw Failure(kExitSetup, "scenario " + name + ": " + where + ": unknown key '" + item.key() + "' (its keys: " +
                                  list + ")");
  }
}

// The "publish" settings: each of the type the publishing run reads it as.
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

// The command line's own keys in a scenario: a robot's "kiosk" and
// "operator_moves", and the "publish" settings. The simulator, which refuses
// keys it does not know, gets the scenario without them.
nlohmann::json CheckOwnKeys(const nlohmann::json &doc, const std::string &name) {
  if (doc.contains("publish")) CheckPublishKeys(doc.at("publish"), name);
  nlohmann::json simulated = doc;
  simulated.erase("publish");
  if (!doc.contains("robots") || !doc.at("robots").is_array()) return simulated;
  for (size_t i = 0; i < doc.at("robots").size(); ++i) {
    const auto &robot = doc.at("robots").at(i);
    if (!robot.is_object()) continue;
    simulated.at("robots").at(i).erase("kiosk");
    simulated.at("robots").at(i).erase("operator_moves");
    const std::string at = "scenario " + name + ": robots[" + std::to_string(i) + "]";
    if (robot.contains("kiosk") && !robot.at("kiosk").is_boolean())
      throw Failure(kExitSetup, at + ": \"kiosk\" must be true or false");
    if (!robot.contains("operator_moves")) continue;
    const auto &moves = robot.at("operator_moves");
    if (!moves.is_array()) throw Failure(kExitSetup, at + ": \"operator_moves\" must be a list");
    for (size_t m = 0; m < moves.size(); ++m) {
      const auto &move = moves.at(m);
      const std::string where = "robots[" + std::to_string(i) + "].operator_moves[" + std::to_string(m) + "]";
      if (move.is_object()) OnlyKeys(move, {"from", "to", "count"}, where, name);
      if (!move.is_object() || !move.contains("from") || !move.at("from").is_string() ||
          !move.contains("to") || !move.at("to").is_string() ||
          (move.contains("count") && !IsCount(move.at("count"))))
        throw Failure(kExitSetup, "scenario " + name + ": " + where +
                                      ": an operator move is {\"from\": place, \"to\": place, \"count\": n}");
    }
  }
  return simulated;
}

// The machine's local date and time now.
discrobot_local_time LocalNow() {
  const std::tm local = platform::LocalTime(std::time(nullptr));
  discrobot_local_time t{};
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  t.second = static_cast<uint16_t>(std::min(local.tm_sec, 59));  // a leap second is no valid clock time
  return t;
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

bool Interrupted() {
  return g_interrupted.load() != 0 || platform::InterruptSent() || (g_session && g_session->OutOfTime());
}

Session::Session(const GlobalOptions &options, const HostOptions &host, bool beside_holder)
    : options_(options), host_(host), beside_holder_(beside_holder) {
  real_start_ = std::chrono::steady_clock::now();
  // Files named on the command line are checked before anything runs: a
  // log the library cannot open would cost it half a second a line.
  if (!options_.log_file.empty()) StartLog(options_.log_file, options_.command_line);
  if (!options_.trace_file.empty() && !std::ofstream(options_.trace_file, std::ios::app))
    throw Failure(kExitSetup, "cannot write the trace file " + options_.trace_file);
  try {
    const bool use_sim = host_.contained || options_.sim_given || !options_.sim_state.empty() ||
                         options_.sim_reset || (!options_.no_sim && !SystemSpoolerHasPrinters());
    if (use_sim) SetUpSimulator();
    Start();
  } catch (...) {
    TearDown();
    throw;
  }
}

void Session::Start() {
  discrobot_get_clock_port(&clock_port_);
  start_tick_ = clock_port_.tick_ms(clock_port_.user);

  observer_ = std::make_unique<Observer>([this] { return NowMs(); }, start_tick_, sim_);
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
  Enumerate();
}

void Session::SetUpSimulator() {
  std::string text = kBuiltinScenario;
  scenario_name_ = "the built-in scenario";
  if (!options_.scenario_file.empty()) {
    text = ReadFile(options_.scenario_file);
    scenario_name_ = options_.scenario_file;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error &e) {
    std::string why = e.what();
    const size_t at = why.find("parse error at ");
    if (at != std::string::npos) why = why.substr(at + 15);
    throw Failure(kExitSetup, "scenario " + scenario_name_ + " is not valid JSON: " + why);
  } catch (const nlohmann::json::exception &e) {
    // Valid JSON the parser cannot hold, such as a number beyond a double
    // (1e400): "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string why = e.what();
    const size_t at = why.find("] ");
    if (at != std::string::npos) why = why.substr(at + 2);
    throw Failure(kExitSetup, "scenario " + scenario_name_ + ": " + why);
  }
  if (!doc.is_object()) throw Failure(kExitSetup, "scenario " + scenario_name_ + " is not a JSON object");
  const std::string simulated = CheckOwnKeys(doc, scenario_name_).dump();
  if (doc.contains("publish")) settings_ = doc.at("publish");

  discrobot_clock_port port{};
  if (!options_.realtime) {
    // Robot time starts at the real date and time, which the log's lines show.
    const discrobot_local_time now = LocalNow();
    clock_ = discrobot_vclock_create(1000, &now);
    discrobot_vclock_port(clock_, &port);
    discrobot_vclock_attach(clock_);
  }
  sim_ = discrobot_sim_create(options_.realtime ? nullptr : &port);
  if (!sim_) throw Failure(kExitSetup, "the simulator cannot be made");
  // Its trace is read by nothing here (the run's own is --trace).
  discrobot_sim_set_trace_limit(sim_, 0);
  char error[256] = "";
  if (discrobot_sim_load_scenario(sim_, simulated.c_str(), error, sizeof error) != DISCROBOT_SIM_OK)
    throw Failure(kExitSetup, "scenario " + scenario_name_ + ": " + error);
  // The robots of earlier commands go on where they were; otherwise they
  // start as the scenario says.
  scenario_id_ = ScenarioId(text);
  const bool resumed = ResumeSimState(scenario_id_);
  if (!options_.sim_registry.empty() &&
      discrobot_sim_registry_file(sim_, options_.sim_registry.c_str()) != DISCROBOT_SIM_OK)
    throw Failure(kExitSetup, "cannot use " + options_.sim_registry + " for the simulated registry");
  // Discs the operator has put in place before the first run (the recorder
  // or the printer holding one, say).
  if (doc.contains("robots") && !resumed)
    for (const auto &robot : doc.at("robots")) {
      if (!robot.is_object() || !robot.contains("operator_moves")) continue;
      const std::string queue =
          robot.contains("queue") && robot.at("queue").is_string() ? robot.at("queue").get<std::string>() : "";
      for (const auto &move : robot.at("operator_moves")) {
        const uint32_t from = SimLocation(move.at("from").get<std::string>(), scenario_name_);
        const uint32_t to = SimLocation(move.at("to").get<std::string>(), scenario_name_);
        const uint32_t count = move.contains("count") ? move.at("count").get<uint32_t>() : 1;
        discrobot_sim_operator_move(sim_, queue.c_str(), from, to, count, nullptr);
      }
    }
  discrobot_sim_install(sim_);

  // Kiosk mode is the library's setting: applied once the robots are found.
  if (doc.contains("robots"))
    for (const auto &robot : doc.at("robots"))
      if (robot.is_object() && robot.value("kiosk", false) && robot.contains("queue") &&
          robot.at("queue").is_string())
        kiosk_robots_.push_back(robot.at("queue").get<std::string>());
  sim_ready_ = true;
}

bool Session::ResumeSimState(const std::string &scenario_id) {
  std::string path = options_.sim_state;
  const bool default_file = path.empty();
  // A contained run keeps nothing of its own beyond the call.
  if (default_file && !host_.contained) path = StateFile::DefaultPath();
  if (path.empty()) return false;
  state_ = std::make_unique<StateFile>(path, default_file);
  if (state_->Lock()) {
    save_state_ = true;
  } else if (!beside_holder_) {
    const long holder = state_->Holder();
    throw Failure(kExitSetup, "the simulated robots' state " + path + " is in use by " +
                                  (holder ? "discrobot process " + std::to_string(holder)
                                          : std::string("another discrobot command")) +
                                  "; wait for it to end, or give another --sim-state FILE");
  }
  if (options_.sim_reset) return false;
  const std::optional<std::string> saved = state_->Read();
  if (!saved) return false;
  auto unusable = [&](const std::string &why) {
    return Failure(kExitSetup, "the simulated robots' state " + path + " cannot be used: " + why +
                                   "; --sim-reset starts afresh from the scenario");
  };
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*saved, nullptr, false);
  if (doc.is_discarded()) throw unusable("it is not valid JSON (cut short, or not a state file)");
  if (!doc.is_object() || !doc.contains("discrobot") || doc.at("discrobot") != kStateWhat)
    throw unusable("it is no state file of discrobot");
  if (!doc.contains("version") || doc.at("version") != kStateVersion)
    throw unusable("it was written by another version of discrobot");
  if (!doc.contains("scenario_id") || !doc.at("scenario_id").is_string() || !doc.contains("simulator"))
    throw unusable("it lacks its scenario or its robots");
  // Robots of another scenario: the one named now starts afresh.
  if (doc.at("scenario_id") != scenario_id) return false;
  char error[300] = "";
  const int32_t loaded = discrobot_sim_load_state(sim_, doc.at("simulator").dump().c_str(), error, sizeof error);
  if (loaded != DISCROBOT_SIM_OK) throw unusable(error[0] ? error : "the simulator refused it");
  return true;
}

std::optional<std::string> Session::SaveSimState() {
  if (!state_ || !save_state_ || !sim_ready_ || !sim_) return std::nullopt;
  const std::string lost = "the simulated robots' state was not kept in " + state_->path() + ": ";
  std::string text;
  uint32_t length = 0;
  // On real time the text may grow between the two calls.
  for (int attempt = 0; attempt < 4 && (text.empty() || length >= text.size()); ++attempt) {
    text.assign(size_t{length} + 4096, '\0');
    if (discrobot_sim_save_state(sim_, text.data(), static_cast<uint32_t>(text.size()), &length) != DISCROBOT_SIM_OK)
      return lost + "the simulator could not give it";
  }
  if (length >= text.size()) return lost + "the simulator's state kept growing";
  text.resize(length);
  nlohmann::ordered_json doc = {{"discrobot", kStateWhat},
                                {"version", kStateVersion},
                                {"scenario", scenario_name_},
                                {"scenario_id", scenario_id_},
                                {"simulator", nlohmann::ordered_json::parse(text, nullptr, false)}};
  if (doc.at("simulator").is_discarded()) return lost + "the simulator gave no JSON";
  if (std::optional<std::string> why = state_->Write(doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"))
    return lost + *why;
  return std::nullopt;
}

void Session::TakeStateOver() const {
  if (state_) state_->NoteHolder();
}

void Session::Enumerate() {
  constexpr uint32_t kSlots = 64;
  constexpr uint32_t kSlotSize = 100;
  std::vector<char> names(kSlots * kSlotSize, '\0');
  uint32_t count = kSlots;
  const uint32_t result = Robot_EnumRobots(names.data(), kSlotSize, &count);
  if (result != RES_SUCCESS && result != RES_ARRAY_OVERFLOW) throw Refused("Robot_EnumRobots", result);
  for (uint32_t i = 0; i < count; ++i) robots_.emplace_back(&names[i * kSlotSize]);
  for (const std::string &name : kiosk_robots_)
    if (std::find(robots_.begin(), robots_.end(), name) != robots_.end())
      Robot_SetRobotOptions(name.c_str(), OPTION_KIOSK_MODE);
}

Session::~Session() { TearDown(); }

void Session::LeaveTraceToOthers() {
  save_state_ = false;
  if (observer_) observer_->trace().LeaveToOthers();
}

std::optional<std::string> Session::Close() {
  TearDown();
  return save_error_;
}

void Session::TearDown() {
  if (initialised_) Robot_Destroy();
  initialised_ = false;
  // Once the library's jobs have stopped, the robots are as this command
  // leaves them. Between two commands a robot finishes what it was doing
  // (a reset, a motion a cancel left), which on virtual time takes no time
  // of the user's: it is done before the robots are kept.
  if (clock_ && state_ && save_state_ && sim_ready_)
    for (const std::string &robot : robots_) SettleSim(robot);
  if (!save_error_) save_error_ = SaveSimState();
  state_.reset();
  sim_ready_ = false;
  if (observer_) observer_->trace().Close(NowMs());
  if (observer_) observer_->UninstallPorts();
  observer_.reset();
  g_session = nullptr;
  if (sim_) discrobot_sim_destroy(sim_);
  sim_ = nullptr;
  if (clock_) {
    discrobot_vclock_detach(clock_);
    discrobot_vclock_destroy(clock_);
  }
  clock_ = nullptr;
}

std::string Session::where() const {
  if (!sim_) return "this machine's spooler";
  return "the simulator (" + scenario_name_ + (clock_ ? ", virtual time)" : ", real time)");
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
  return clock_ && host_.robot_ms_limit && NowMs() > host_.robot_ms_limit;
}

uint64_t Session::NowMs() const {
  return static_cast<uint32_t>(clock_port_.tick_ms(clock_port_.user) - start_tick_);
}

void Session::Sleep(uint32_t ms) {
  clock_port_.sleep_ms(clock_port_.user, ms);
  // Nothing here reads the simulator's history of jobs and commands, which
  // it would otherwise keep for the whole run: a run of thousands of discs
  // holds no more than a run of a few.
  if (sim_) discrobot_sim_clear_history(sim_);
  Pace();
}

void Session::Pace() {
  if (!clock_ || speed_ <= 0) return;
  const auto due = real_start_ + std::chrono::microseconds(
                                     static_cast<int64_t>(static_cast<double>(NowMs()) * 1000.0 / speed_));
  while (!Interrupted() && std::chrono::steady_clock::now() < due) {
    const auto step = std::min<std::chrono::steady_clock::duration>(
        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20));
    std::this_thread::sleep_for(step);
  }
}

DiscMap Session::Discs(const std::string &robot) const {
  DiscMap discs;
  if (!sim_) return discs;
  // Place by place: asking disc by disc would take a time that grows with
  // the square of the robot's discs.
  std::vector<uint32_t> ids;
  for (const uint32_t location :
       {DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_REJECT,
        DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_ARM, DISCROBOT_SIM_LOC_FLOOR, DISCROBOT_SIM_LOC_OUTSIDE}) {
    uint32_t count = 0;
    if (discrobot_sim_discs_at(sim_, robot.c_str(), location, nullptr, 0, &count) != DISCROBOT_SIM_OK) return discs;
    ids.resize(count);
    if (discrobot_sim_discs_at(sim_, robot.c_str(), location, ids.data(), count, &count) != DISCROBOT_SIM_OK)
      return discs;
    for (uint32_t i = 0; i < count && i < ids.size(); ++i) discs[ids[i]] = location;
  }
  return discs;
}

void Session::SettleSim(const std::string &robot) {
  if (!sim_) return;
  for (int i = 0; i < 120; ++i) {
    discrobot_sim_robot_state st{};
    if (discrobot_sim_get_robot_state(sim_, robot.c_str(), &st) != DISCROBOT_SIM_OK) return;
    if (!st.busy && !st.printing && st.pending_commands == 0) return;
    clock_port_.sleep_ms(clock_port_.user, 500);
  }
}

}  // namespace cli
