#include "world/sim_world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/platform.h"
#include "words/codes.h"
#include "world/user_json.h"

namespace cli {
namespace {

// The state file: the simulator's own state with what the command line
// needs to know of it.
constexpr const char *kStateWhat = "simulated robots";
constexpr int kStateVersion = 1;

constexpr uint32_t kSettlePollMs = 500;
constexpr int kSettlePolls = 120;

}  // namespace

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

SimWorld::SimWorld(const SimWorldSettings &settings, std::span<const ScenarioSection> sections)
    : settings_(settings) {
  try {
    scenario_ = LoadScenario(settings_.scenario_file, sections);
    if (!settings_.realtime) {
      // Robot time starts at the real date and time, which the log's lines show.
      const discrobot_local_time now = LocalNow();
      clock_ = discrobot_vclock_create(settings_.start_tick, &now);
      discrobot_vclock_port(clock_, &clock_port_);
      discrobot_vclock_attach(clock_);
    }
    sim_ = discrobot_sim_create(clock_ ? &clock_port_ : nullptr);
    if (!sim_) throw Failure(kExitSetup, "the simulator cannot be made");
    // Its trace is read by nothing here (the run's own is --trace).
    discrobot_sim_set_trace_limit(sim_, 0);
    char error[256] = "";
    if (discrobot_sim_load_scenario(sim_, scenario_.simulated.c_str(), error, sizeof error) != DISCROBOT_SIM_OK)
      throw Failure(kExitSetup, "scenario " + scenario_.name + ": " + error);
    // The robots of earlier commands go on where they were; otherwise they
    // start as the scenario says.
    const bool resumed = ResumeState();
    if (!settings_.sim_registry.empty() &&
        discrobot_sim_registry_file(sim_, settings_.sim_registry.c_str()) != DISCROBOT_SIM_OK)
      throw Failure(kExitSetup, "cannot use " + settings_.sim_registry + " for the simulated registry");
    // Discs the operator has put in place before the first run (the
    // recorder or the printer holding one, say).
    if (!resumed)
      for (const OperatorMove &move : scenario_.operator_moves) {
        const uint32_t from = ScenarioPlace(move.from, scenario_.name);
        const uint32_t to = ScenarioPlace(move.to, scenario_.name);
        discrobot_sim_operator_move(sim_, move.queue.c_str(), from, to, move.count, nullptr);
      }
    discrobot_sim_install(sim_);
    ready_ = true;
  } catch (...) {
    TearDown();
    throw;
  }
}

SimWorld::~SimWorld() { TearDown(); }

void SimWorld::TearDown() {
  state_.reset();
  ready_ = false;
  if (sim_) discrobot_sim_destroy(sim_);
  sim_ = nullptr;
  if (clock_) {
    discrobot_vclock_detach(clock_);
    discrobot_vclock_destroy(clock_);
  }
  clock_ = nullptr;
}

namespace {

// The user's own file for the robots of a scenario: one per scenario, so
// that naming another one leaves these as they are. The built-in
// scenario's is the plain sim-state; a scenario file's is named after the
// file, where it is (a file of that name elsewhere is another scenario),
// sim-state.NAME-HASH. The scenario's text is not in the name: a scenario
// changed since starts afresh in its own file.
std::string DefaultStateFile(const std::string &scenario_file) {
  const std::string plain = StateFile::DefaultPath();
  if (plain.empty() || scenario_file.empty()) return plain;
  std::error_code unknown;
  const std::filesystem::path file = platform::FilePath(scenario_file);
  std::filesystem::path where = std::filesystem::absolute(file, unknown);
  if (unknown) where = file;
  const std::filesystem::path normal = where.lexically_normal();
  uint64_t hash = 14695981039346656037ull;
  for (const auto c : normal.native()) {
    hash ^= static_cast<uint64_t>(c);
    hash *= 1099511628211ull;
  }
  // The file's name without its folder and its last extension, in letters
  // and digits that any file system takes.
  std::string stem = scenario_file.substr(scenario_file.find_last_of("/\\") + 1);
  if (stem.rfind('.') != std::string::npos && stem.rfind('.') > 0) stem.resize(stem.rfind('.'));
  std::string name;
  for (const char c : stem)
    if (name.size() < 32) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return plain + "." + name + "-" + id;
}

Failure Unusable(const std::string &path, const std::string &why) {
  return Failure(kExitSetup, "the simulated robots' state " + path + " cannot be used: " + why +
                                 "; --sim-reset starts afresh from the scenario");
}

// The state file's text as JSON, its own members checked; a Failure when
// it is none the command line wrote.
nlohmann::ordered_json StateDocument(const std::string &text, const std::string &path) {
  if (NestsDeeperThan(text, kJsonMostDepth))
    throw Unusable(path, "it nests deeper than " + std::to_string(kJsonMostDepth) + " levels, the most a state may");
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw Unusable(path, "it is not valid JSON (cut short, or not a state file)");
  if (!doc.is_object() || !doc.contains("discrobot") || doc.at("discrobot") != kStateWhat)
    throw Unusable(path, "it is no state file of discrobot");
  // The version as the state's own numbers are read: digits alone (1.0
  // would equal 1 as JSON compares).
  if (!doc.contains("version") || !doc.at("version").is_number_unsigned() || doc.at("version") != kStateVersion)
    throw Unusable(path, "it was written by another version of discrobot");
  if (!doc.contains("scenario_id") || !doc.at("scenario_id").is_string() || !doc.contains("simulator"))
    throw Unusable(path, "it lacks its scenario or its robots");
  if (const std::optional<std::string> at = MinusZeroAt(doc))
    throw Unusable(path, "\"" + *at + "\" is written -0; a count is digits alone");
  return doc;
}

}  // namespace

bool SimWorld::ResumeState() {
  std::string path = settings_.state_file;
  const bool default_file = path.empty();
  // A contained run keeps nothing of its own beyond the call.
  if (default_file && settings_.own_state_file) path = DefaultStateFile(settings_.scenario_file);
  if (path.empty()) return false;
  state_ = std::make_unique<StateFile>(path, default_file);
  if (!settings_.reader && state_->Lock()) {
    save_state_ = true;
    if (settings_.checkpoints) state_->NoteHolder(Note(""));
  } else if (settings_.reader || settings_.beside_holder) {
    // The state as the holder last wrote it; a reader's holder may have
    // let go since, or be gone.
    holder_ = state_->ReadHolder();
    if (settings_.reader && !HolderRuns(*holder_)) holder_.reset();
  } else {
    const long holder = state_->Holder();
    throw Failure(kExitSetup, "the simulated robots' state " + path + " is in use by " +
                                  (holder ? "discrobot process " + std::to_string(holder)
                                          : std::string("another discrobot command")) +
                                  "; wait for it to end, or give another --sim-state FILE");
  }
  if (settings_.reset) return false;
  // A command that keeps what it leaves says so when it starts a world of
  // its own: the robots of earlier commands are not there.
  if (save_state_) fresh_ = FreshStart{FreshStart::Why::kNoneKept, "", path};
  const std::optional<std::string> saved = state_->Read();
  if (!saved) return false;
  auto unusable = [&](const std::string &why) { return Unusable(path, why); };
  const nlohmann::ordered_json doc = StateDocument(*saved, path);
  // Robots of another scenario, or of this one before it changed: the one
  // named now starts afresh.
  if (doc.at("scenario_id") != scenario_.id) {
    const std::string kept = doc.contains("scenario") && doc.at("scenario").is_string()
                                 ? doc.at("scenario").get<std::string>()
                                 : std::string("another scenario");
    if (fresh_) {
      fresh_->why = kept == scenario_.name ? FreshStart::Why::kChanged : FreshStart::Why::kOther;
      fresh_->other = kept;
    }
    return false;
  }
  // Options an operator set; a state of before they were kept has none.
  KeptOptions options;
  if (doc.contains("robot_options")) {
    std::string why;
    const std::optional<KeptOptions> kept = KeptOptions::FromJson(doc.at("robot_options"), &why);
    if (!kept) throw unusable(why);
    options = *kept;
  }
  char error[300] = "";
  const int32_t loaded = discrobot_sim_load_state(sim_, doc.at("simulator").dump().c_str(), error, sizeof error);
  if (loaded != DISCROBOT_SIM_OK) throw unusable(error[0] ? error : "the simulator refused it");
  options_ = std::move(options);
  fresh_.reset();
  return true;
}

std::string SimWorld::KeepsOptions() const {
  return state_ && save_state_ ? "with the simulated robots" : "";
}

void SimWorld::KeepKiosk(const std::string &robot, bool on) {
  // Written with the robots when the command ends.
  if (state_ && save_state_) options_.SetKiosk(robot, on);
}

namespace {

// The simulator's state as a member of the state file, one level deeper
// than the simulator writes it: each of its lines after the first one
// space further in, its last line end left to the file. It is passed on
// as it comes, never held whole: a state of many discs is large.
struct Nested {
  explicit Nested(const platform::FilePieces &to) : write(to) {}
  const platform::FilePieces &write;
  bool line_end = false;  // a line end held back: the text's last, or not
  bool failed = false;
  std::string piece;

  bool Take(const char *text, uint32_t length) {
    piece.clear();
    for (uint32_t i = 0; i < length; ++i) {
      if (line_end) piece += "\n ";
      line_end = text[i] == '\n';
      if (!line_end) piece += text[i];
    }
    failed = failed || !write(piece.data(), piece.size());
    return !failed;
  }
  static int32_t DISCROBOT_CALL Sink(void *user, const char *text, uint32_t length) {
    return static_cast<Nested *>(user)->Take(text, length) ? 1 : 0;
  }
};

}  // namespace

std::optional<std::string> SimWorld::SaveState() {
  if (!state_ || !save_state_ || !ready_ || !sim_) return std::nullopt;
  const std::string lost = "the simulated robots' state was not kept in " + state_->path() + ": ";
  // The file's own members, then the simulator's state as its last.
  nlohmann::ordered_json head = {{"discrobot", kStateWhat},
                                 {"version", kStateVersion},
                                 {"scenario", scenario_.name},
                                 {"scenario_id", scenario_.id}};
  if (!options_.kiosk.empty()) head["robot_options"] = options_.ToJson();
  std::string opening = head.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  opening.resize(opening.size() - 2);  // its "\n}"
  opening += ",\n \"simulator\": ";
  const std::optional<std::string> why = state_->WriteFrom([&](const platform::FilePieces &write) {
    // What is written must load again: a state larger than the next
    // command reads is not written at all.
    uint64_t size = 0;
    bool too_large = false;
    const platform::FilePieces counted = [&](const char *data, size_t length) {
      size += length;
      too_large = too_large || size > kStateMostBytes;
      return !too_large && write(data, length);
    };
    auto ended = [&]() -> std::optional<std::string> {
      if (too_large)
        return lost + "it would hold more than " + MiB(kStateMostBytes) + ", the most a state file may";
      return std::nullopt;
    };
    if (!counted(opening.data(), opening.size())) return ended();
    Nested nested(counted);
    const int32_t written = discrobot_sim_write_state(sim_, Nested::Sink, &nested);
    if (nested.failed) return ended();
    if (written != DISCROBOT_SIM_OK) return std::optional<std::string>(lost + "the simulator could not give it");
    counted("\n}\n", 3);
    return ended();
  });
  if (why && why->rfind(lost, 0) == 0) return why;
  if (why) return lost + *why;
  return std::nullopt;
}

std::optional<std::string> SimWorld::Keep(const std::vector<std::string> &robots) {
  if (kept_) return std::nullopt;
  kept_ = true;
  // Between two commands a robot finishes what it was doing (a reset, a
  // motion a cancel left), which on virtual time takes no time of the
  // user's: it is done before the robots are kept.
  if (clock_ && state_ && save_state_ && ready_)
    for (const std::string &robot : robots) Settle(robot);
  std::optional<std::string> lost = SaveState();
  // A command beside that reads the file at that moment keeps it from
  // being replaced on Windows, for as long as its read takes.
  for (int again = 0; lost && again < 5; ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lost = SaveState();
  }
  if (state_ && save_state_ && settings_.checkpoints) state_->ClearHolder();
  state_.reset();
  ready_ = false;
  return lost;
}

HolderNote SimWorld::Note(const std::string &step) const {
  HolderNote note;
  note.command = settings_.command_line;
  note.last_step = step;
  note.saves = saves_;
  return note;
}

void SimWorld::Checkpoint(const std::string &step) {
  if (!settings_.checkpoints || !save_state_ || !state_) return;
  const std::lock_guard<std::mutex> lock(checkpoint_mutex_);
  if (std::chrono::steady_clock::now() < next_checkpoint_) {
    due_step_ = step;
    checkpoint_due_ = true;
    return;
  }
  WriteCheckpoint(step);
}

void SimWorld::CheckpointIfDue() {
  if (!checkpoint_due_.load(std::memory_order_relaxed)) return;
  const std::lock_guard<std::mutex> lock(checkpoint_mutex_);
  if (checkpoint_due_ && save_state_ && state_ && std::chrono::steady_clock::now() >= next_checkpoint_)
    WriteCheckpoint(due_step_);
}

void SimWorld::WriteCheckpoint(const std::string &step) {
  checkpoint_due_ = false;
  const auto start = std::chrono::steady_clock::now();
  const bool kept = !SaveState();
  const auto end = std::chrono::steady_clock::now();
  next_checkpoint_ = end + (end - start) * 19;
  if (!kept) {
    due_step_ = step;
    checkpoint_due_ = true;
    return;
  }
  ++saves_;
  state_->NoteHolder(Note(step));
}

void SimWorld::Attach() const {
  if (clock_) discrobot_vclock_attach(clock_);
}

void SimWorld::Detach() const {
  if (clock_) discrobot_vclock_detach(clock_);
}

void SimWorld::TakeStateOver() const {
  if (!state_) return;
  if (settings_.checkpoints)
    state_->NoteHolder(Note(""));
  else
    state_->NoteHolder();
}

void SimWorld::SetSpeed(double speed, std::chrono::steady_clock::time_point real_start) {
  speed_ = speed;
  real_start_ = real_start;
}

namespace {

class ClockAlarm final : public JobAlarm {
 public:
  explicit ClockAlarm(discrobot_vclock_alarm *alarm) : alarm_(alarm) {}
  ~ClockAlarm() override { discrobot_vclock_alarm_destroy(alarm_); }
  ClockAlarm(const ClockAlarm &) = delete;
  ClockAlarm &operator=(const ClockAlarm &) = delete;

  void Ring() override { discrobot_vclock_alarm_ring(alarm_); }
  uint32_t Wait(uint32_t period_ms, uint32_t most) override {
    return discrobot_vclock_alarm_wait(alarm_, period_ms, most);
  }

 private:
  discrobot_vclock_alarm *alarm_;
};

}  // namespace

std::unique_ptr<JobAlarm> SimWorld::MakeJobAlarm() const {
  if (!clock_ || speed_ > 0 || !settings_.job_alarms) return nullptr;
  discrobot_vclock_alarm *alarm = discrobot_vclock_alarm_create(clock_);
  if (alarm == nullptr) return nullptr;  // the host then looks every period
  return std::make_unique<ClockAlarm>(alarm);
}

void SimWorld::ForgetHistory() {
  if (sim_) discrobot_sim_clear_history(sim_);
}

void SimWorld::Pace(uint64_t now_ms) {
  if (!clock_ || speed_ <= 0) return;
  const auto due = real_start_ + std::chrono::microseconds(
                                     static_cast<int64_t>(static_cast<double>(now_ms) * 1000.0 / speed_));
  while (!(settings_.interrupted && settings_.interrupted()) && std::chrono::steady_clock::now() < due) {
    const auto step = std::min<std::chrono::steady_clock::duration>(
        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20));
    std::this_thread::sleep_for(step);
  }
}

std::vector<uint32_t> SimWorld::DiscsAt(const std::string &robot, uint32_t place) const {
  std::vector<uint32_t> ids;
  uint32_t count = 0;
  if (!sim_ || discrobot_sim_discs_at(sim_, robot.c_str(), place, nullptr, 0, &count) != DISCROBOT_SIM_OK) return ids;
  ids.resize(count);
  if (discrobot_sim_discs_at(sim_, robot.c_str(), place, ids.data(), count, &count) != DISCROBOT_SIM_OK) return {};
  ids.resize(std::min<size_t>(count, ids.size()));
  return ids;
}

DiscMap SimWorld::Discs(const std::string &robot) const {
  DiscMap discs;
  // Place by place: asking disc by disc would take a time that grows with
  // the square of the robot's discs.
  for (const uint32_t location : kDiscPlaces)
    for (const uint32_t id : DiscsAt(robot, location)) discs[id] = location;
  return discs;
}

uint32_t SimWorld::LastDiscAt(const std::string &robot, uint32_t place) const {
  if (!sim_) return 0;
  uint32_t ids[4] = {}, count = 0;
  discrobot_sim_discs_at(sim_, robot.c_str(), place, ids, 4, &count);
  return count ? ids[count > 4 ? 3 : count - 1] : 0;
}

std::optional<uint32_t> SimWorld::CountAt(const std::string &robot, uint32_t place) const {
  uint32_t count = 0;
  if (!sim_ || discrobot_sim_discs_at(sim_, robot.c_str(), place, nullptr, 0, &count) != DISCROBOT_SIM_OK)
    return std::nullopt;
  return count;
}

std::optional<bool> SimWorld::AllAccounted(const std::string &robot) const {
  if (!sim_) return std::nullopt;
  return discrobot_sim_check_discs(sim_, robot.c_str()) == DISCROBOT_SIM_OK;
}

void SimWorld::Settle(const std::string &robot) {
  if (!sim_) return;
  discrobot_clock_port clock{};
  discrobot_get_clock_port(&clock);
  for (int i = 0; i < kSettlePolls; ++i) {
    discrobot_sim_robot_state st{};
    if (discrobot_sim_get_robot_state(sim_, robot.c_str(), &st) != DISCROBOT_SIM_OK) return;
    if (!st.busy && !st.printing && st.pending_commands == 0) return;
    clock.sleep_ms(clock.user, kSettlePollMs);
  }
}

}  // namespace cli
