// The simulator's inner records: queues, robots, handles, faults, trace and
// the in-memory registry, and the functions each file offers the others.
// Everything here is guarded by Sim::mutex; nothing in it sleeps or starts a
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <functional>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/sim.h"

namespace discrobot::sim {

using Ms = uint64_t;  // virtual milliseconds since the simulator was made

// Mechanical durations of the robot model.
inline constexpr uint32_t kArmTravelMs = 1500;    // between two positions
inline constexpr uint32_t kPickMs = 1000;         // lower, grip, lift
inline constexpr uint32_t kDropMs = 700;          // lower, release
inline constexpr uint32_t kPrinterTrayMs = 2000;  // printer tray in or out
inline constexpr uint32_t kRecorderTrayMs = 1500; // recorder tray open or close
inline constexpr uint32_t kResetMs = 3000;        // reset robotics, printer reset
inline constexpr uint32_t kTwoFrameMs = 500;      // the two-frame sequence
inline constexpr uint32_t kCheckDiscsMs = 3000;   // sweep over the bins
inline constexpr uint32_t kDefaultPrintMs = 30000;

inline constexpr size_t kTraceLimit = 200000;  // lines kept unless set otherwise
inline constexpr uint16_t kPublicDevmodeSize = 156;  // the device mode's public part
inline constexpr uint32_t kDefaultPrivateSize = 368;  // and its private part, by default
// Room the simulator grants a device mode's private part and a robot's discs.
inline constexpr uint32_t kMaxPrivateSize = 60000;
inline constexpr uint64_t kMaxDiscs = 100000;
// The most a registry value holds.
inline constexpr uint32_t kMaxRegistryValue = 1024 * 1024;
// The deepest a scenario's or a state's JSON may nest: theirs go a few
// levels deep, and the JSON reader copies and writes a value by calling
// itself a level at a time, which a text nested deep enough would take
// past the stack's end.
inline constexpr size_t kMaxJsonDepth = 64;

// Whether the arrays and objects of a JSON text nest deeper than `most`,
// counted without parsing it (text in strings skipped).
inline bool NestsDeeperThan(const std::string &text, size_t most) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

struct ModelInfo {
  const char *driver;
  bool extended;
  uint32_t kind;
  char type_letter;
  const char *info_text;  // 15 characters
  uint32_t firmware_form;
};
const ModelInfo &Model(uint32_t model);

struct Step {
  enum Kind { Goto, Pick, Drop, PickOrDrop, QuickPick, TrayOut, TrayIn, Wait, Reset } kind;
  uint32_t loc = 0;
  uint32_t ms = 0;
};

struct Motion {
  uint8_t opcode = 0;
  std::vector<Step> steps;
  size_t next = 0;         // index of the step under way
  Ms step_end = 0;         // when it completes (while not paused)
  Ms paused_left = 0;      // what is left of it while the cover is open
  bool lose_command = false;  // printer reset at the end: last command 0
  uint32_t planned = 0;       // a disc fault the random mode chose for it
  uint8_t busy_flags = 0;     // flags reported while it runs (a fault)
};

struct Pending {
  std::array<uint8_t, 8> frame{};
  bool label_print = false;
  size_t received = 0;  // its entry in Robot::received (frames only)
};

// A command as the robot received it, and whether it then carried it out.
struct Received {
  std::array<uint8_t, 8> frame{};
  Ms at = 0;
  bool carried_out = false;
};

// A job handed to the robot that it has not taken yet (delivery_delay_ms).
struct Delivery {
  Ms due = 0;
  uint32_t job = 0;
  std::string datatype;
  std::vector<uint8_t> data;
};

struct FaultRule {
  discrobot_sim_fault f{};
  std::string queue;  // empty: every queue
  uint32_t seen = 0;
  uint32_t fired = 0;
};

// Every place a disc can be (DISCROBOT_SIM_LOC_*, NONE aside).
inline constexpr std::array<uint32_t, 8> kPlaces = {
    DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_PRINTER,
    DISCROBOT_SIM_LOC_REJECT,    DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_ARM,
    DISCROBOT_SIM_LOC_FLOOR,     DISCROBOT_SIM_LOC_OUTSIDE};

constexpr bool IsPlace(uint32_t loc) {
  for (uint32_t place : kPlaces)
    if (place == loc) return true;
  return false;
}

// The discs at each place, bottom first (back() is the top). The locations'
// numbers are sparse, so each has a slot of its own; a number that is no
// place reaches a slot of its own that stays empty.
class Places {
 public:
  std::vector<uint32_t> &operator[](uint32_t loc) { return slots_[Slot(loc)]; }
  const std::vector<uint32_t> &operator[](uint32_t loc) const { return slots_[Slot(loc)]; }

 private:
  static size_t Slot(uint32_t loc) {
    for (size_t i = 0; i < kPlaces.size(); ++i)
      if (kPlaces[i] == loc) return i;
    return kPlaces.size();
  }
  std::array<std::vector<uint32_t>, kPlaces.size() + 1> slots_;
};

struct Robot {
  discrobot_sim_robot_config config{};
  bool extended = false;
  Places places;
  uint32_t total_discs = 0;
  uint32_t arm_pos = DISCROBOT_SIM_LOC_NONE;
  enum class Tray { In, Out, Unknown } tray = Tray::In;
  bool recorder_target_open = false;
  Ms recorder_move_end = 0;
  bool manual_cover = false;
  bool cover_state = false;  // as last applied
  bool powered = true;
  uint8_t flags = 0, last_cmd = 0, options = 0, cartridge_id = 0;
  std::optional<Motion> motion;
  bool paused = false;
  std::deque<Pending> pending;
  std::deque<Delivery> deliveries;  // in the order handed over, each due later than the one before
  bool printing = false;
  Ms print_end = 0;
  Ms t = 0;  // time up to which the robot has been brought
  uint32_t picks = 0, drops = 0, commands = 0, labels = 0, resets = 0;
  std::vector<Received> received;
  uint32_t refused = 0;  // pieces of raw jobs that were no frame of the table
  uint32_t random_ppm = 0;
};

struct Job {
  uint32_t id = 0;
  std::string doc_name, datatype;
  std::vector<uint8_t> data;
  uint32_t pages = 0;
  Ms start = 0, end = 0;
  bool complete = false;
};

std::string Lower(const std::string &text);

struct Queue {
  // Named once: the key is the name in lower case, kept with it so that a
  // look-up, which ignores letter case, lowers only the name it is given.
  explicit Queue(std::string queue_name) : name(std::move(queue_name)), key(Lower(name)) {}
  const std::string name;
  const std::string key;
  std::string driver;
  std::unique_ptr<Robot> robot;  // null: a plain printer
  uint32_t private_size = kDefaultPrivateSize;
  std::vector<uint8_t> devmode;  // public part and private part
  std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> data;  // other printer data
  std::vector<Job> jobs;
};

struct Handle {
  std::string queue;
  bool doc_open = false, page_open = false;
  size_t job = 0;
  std::optional<std::vector<uint8_t>> reply;  // taken at the status request
};

struct RegValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};
struct RegKey {
  std::string path;
  std::map<std::string, RegValue> values;  // by lower-case name
};
struct KeyHandle {
  std::string key;  // lower-case path
  uint32_t access = 0;
};

struct Sim {
  std::mutex mutex;
  discrobot_clock_port clock{};
  uint32_t last_tick = 0;
  Ms now = 0;
  Ms trace_at = ~Ms{0};  // time of the robot event being traced, if any
  std::vector<std::unique_ptr<Queue>> queues;
  std::map<uintptr_t, Handle> handles;
  uintptr_t next_handle = 1;
  uint32_t next_job = 1;
  std::vector<FaultRule> faults;
  std::mt19937_64 rng{1};
  std::deque<std::string> trace;
  size_t trace_limit = kTraceLimit;  // 0: nothing traced
  std::string driver_directory = "C:\\Windows\\System32\\spool\\drivers\\x64";
  // Registry.
  std::map<std::string, RegKey> keys;
  std::map<uintptr_t, KeyHandle> key_handles;
  uintptr_t next_key = 1;
  std::string registry_path;
  // Installation.
  bool installed = false;
  discrobot_spooler_port saved_spooler{};
  discrobot_registry_port saved_registry{};
  discrobot_clock_port saved_clock{};
};

// The simulator behind a handle of the C interface.
inline Sim *SimOf(discrobot_sim *sim) { return reinterpret_cast<Sim *>(sim); }

// Time and trace (trace.cpp; mutex held). Now brings the simulator's time
// up to the clock's tick.
Ms Now(Sim &s);
void Trace(Sim &s, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Queues (queues.cpp; mutex held). Queue names are compared without regard
// to letter case.
Queue *FindQueue(Sim &s, const char *name);
Queue *FindQueueIn(const std::vector<std::unique_ptr<Queue>> &queues, const char *name);
int32_t AddPrinter(Sim &s, const char *queue, const char *driver);
// Whether every field of a robot's settings is in range.
bool ValidConfig(const discrobot_sim_robot_config &config);
int32_t AddRobot(Sim &s, const char *queue, const char *driver,
                 const discrobot_sim_robot_config &config);
int32_t RemoveQueue(Sim &s, const char *queue);
std::vector<uint8_t> DefaultDevmode(const std::string &queue, uint32_t private_size);

// Robot model (robot.cpp; mutex held).
std::unique_ptr<Robot> MakeRobot(const discrobot_sim_robot_config &config);
void Advance(Sim &s, Queue &q, Ms until);
void DeliverJob(Sim &s, Queue &q, const Job &job);
std::vector<uint8_t> BuildReply(Sim &s, Queue &q);
void SetRecorderTray(Sim &s, Queue &q, bool open);
void SetCover(Sim &s, Queue &q, bool open);
void RobotState(const Sim &s, const Queue &q, discrobot_sim_robot_state &out);
void StatusRecord(const Sim &s, const Queue &q, uint8_t *record);  // the full 90 bytes, sealed
uint32_t OperatorMove(Sim &s, Queue &q, uint32_t from, uint32_t to, uint32_t count);
// Every disc in one place, and no more than a place holds: one in the arm,
// the printer's tray and the recorder.
bool CheckDiscs(const Robot &r);

// Spooler and registry ports (spooler.cpp, winreg.cpp).
discrobot_spooler_port SpoolerPort(Sim *s);
discrobot_registry_port RegistryPort(Sim *s);
bool SaveRegistry(Sim &s);
std::string NormalKey(const char *subkey);
bool LoadRegistry(Sim &s, const std::string &path);
uint32_t RegSet(Sim &s, const std::string &key, const char *name, uint32_t type, const uint8_t *data,
                uint32_t size);

// Scenarios (scenario.cpp).
int32_t LoadScenario(Sim &s, const std::string &text, std::string &error);

// Saved states (state.cpp; mutex held). SaveState brings every robot up to
// the present first; LoadState replaces everything it holds, or changes
// nothing and says why.
std::string SaveState(Sim &s);
// The same text, handed to write in pieces as it is made.
using TextWriter = std::function<void(const char *data, size_t length)>;
void WriteState(Sim &s, const TextWriter &write);
int32_t LoadState(Sim &s, const std::string &text, std::string &error);

}  // namespace discrobot::sim
