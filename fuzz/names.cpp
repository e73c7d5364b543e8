// Queue and robot names of any bytes and length: queues of those names
// behind the simulated spooler, found by Robot_EnumRobots into an array the
// exact size the host asked for, then every export that takes a name called
// with each name, with near misses of it and with the empty name.
//
// The input:
//   byte 0   bit 0: application identifier 1000 (else 0);
//            bits 1-2: the name slots: 0 exactly the longest name and its
//            terminator, 1 one byte short of that, 2 exactly the shortest
//            name's, 3 byte 1 as the slot size (also 0);
//            bit 3: room for one robot fewer than there are;
//            bit 4: the first name is the log file's path too;
//            bits 5-7: which name of no robot has its error cleared
//   byte 1   the slot size for slot mode 3
//   then     queues, up to six: a kind byte, then the name up to a NUL.
//            Kind bits 0-1 are the model, bit 2 a plain printer with that
//            model's driver name but no robot behind it, bit 3 a robot
//            switched off, bits 4-7 which movement and which device
//            action the jobs on that name are.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr size_t kMaxQueues = 6;
constexpr const char *kDrivers[] = {"Quillon", "Quillon Plus", "Quillon Pro", "Tessival"};

struct Queue {
  std::string name;
  bool robot = false;  // answers status requests: discovery must find it
  uint32_t pick = 0;   // which jobs its name starts
};

std::vector<Queue> AddQueues(fuzz::World &world, fuzz::Bytes &in) {
  std::vector<Queue> queues;
  while (!in.Empty() && queues.size() < kMaxQueues) {
    const uint8_t kind = in.Byte();
    Queue queue{in.Text(), false, uint32_t{kind} >> 4};
    const uint32_t model = kind & 3;
    int32_t added = DISCROBOT_SIM_INVALID;
    if (kind & 4) {
      added = discrobot_sim_add_printer(world.Sim(), queue.name.c_str(), kDrivers[model]);
    } else {
      discrobot_sim_robot_config config{};
      discrobot_sim_robot_config_default(model, &config);
      added = discrobot_sim_add_robot(world.Sim(), queue.name.c_str(), &config);
      if (added == DISCROBOT_SIM_OK && (kind & 8)) {
        FUZZ_CHECK(discrobot_sim_set_power(world.Sim(), queue.name.c_str(), 0) == DISCROBOT_SIM_OK);
      }
      queue.robot = added == DISCROBOT_SIM_OK && !(kind & 8);
    }
    // Empty names and names taken already are refused, and nothing else.
    FUZZ_CHECK(added == DISCROBOT_SIM_OK || added == DISCROBOT_SIM_EXISTS ||
               (added == DISCROBOT_SIM_INVALID && queue.name.empty()));
    queues.push_back(queue);
  }
  return queues;
}

uint32_t SlotSize(uint8_t flags, uint8_t given, const std::vector<Queue> &queues) {
  size_t longest = 0;
  size_t shortest = SIZE_MAX;
  for (const Queue &q : queues) {
    if (!q.robot) continue;
    longest = std::max(longest, q.name.size());
    shortest = std::min(shortest, q.name.size());
  }
  if (shortest == SIZE_MAX) shortest = 0;
  switch ((flags >> 1) & 3) {
    case 0: return static_cast<uint32_t>(longest + 1);
    case 1: return static_cast<uint32_t>(longest);
    case 2: return static_cast<uint32_t>(shortest + 1);
    default: return given;
  }
}

bool IsRobotName(const std::vector<Queue> &queues, const char *name, size_t length) {
  return std::any_of(queues.begin(), queues.end(), [&](const Queue &q) {
    return q.robot && q.name.size() == length && std::memcmp(q.name.data(), name, length) == 0;
  });
}

// Discovery into exactly slots * slot_size bytes: the sanitizer sees any
// byte written past them. The names it reports, each checked.
std::vector<std::string> Discover(const std::vector<Queue> &queues, uint32_t slots,
                                  uint32_t slot_size) {
  std::vector<char> array(size_t{slots} * slot_size, '\x7F');
  uint32_t count = slots;
  const uint32_t result = Robot_EnumRobots(array.empty() ? nullptr : array.data(), slot_size, &count);
  FUZZ_CHECK(result == RES_SUCCESS || result == RES_ARRAY_OVERFLOW);
  FUZZ_CHECK(count <= slots);
  std::vector<std::string> found;
  for (uint32_t i = 0; i < count; ++i) {
    const char *slot = array.data() + size_t{i} * slot_size;
    const void *end = std::memchr(slot, '\0', slot_size);
    FUZZ_CHECK(end != nullptr);
    const size_t length = static_cast<const char *>(end) - slot;
    FUZZ_CHECK(IsRobotName(queues, slot, length));
    found.emplace_back(slot, length);
  }
  return found;
}

// The job-starting exports: each starts a job on an idle robot, which is
// stopped and waited for. A job costs more than every other call together,
// so the first robot found gets one movement and one device action, chosen
// by pick; for any other name each is refused at once.
void Run(const fuzz::World &world, const char *name, uint32_t result) {
  FUZZ_CHECK(fuzz::KnownResult(result));
  if (result != RES_SUCCESS) return;
  Robot_SystemAction(name, SYSACTION_CANCEL_JOB);
  world.WaitWhileBusy(name, 60 * 1000);
}

uint32_t Movement(const char *name, uint32_t pick) {
  switch (pick % 6) {
    case 0: return Robot_LoadDrive(name, 0, 0, LOCATION_DEFAULT, 1);
    case 1: return Robot_UnLoadDrive(name, 0, 0, LOCATION_DEFAULT);
    case 2: return Robot_LoadPrinter(name, LOCATION_RIGHT_BIN);
    case 3: return Robot_LoadPrinterFromDrive(name, 0, 0);
    case 4: return Robot_UnLoadPrinter(name, LOCATION_REJECT);
    default: return Robot_MoveDiscBetweenLocations(name, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN);
  }
}

constexpr uint32_t kDeviceActions[] = {SYSACTION_TRAY_OUT_IN, SYSACTION_RESET_ROBOTICS,
                                       SYSACTION_CHECK_DISCS_LEFT};

// What each name gets.
struct Calls {
  bool known;     // a robot that discovery found
  bool jobs;      // its jobs run (pick chooses them)
  bool kill;      // Robot_KillSystemError is called
  uint32_t pick;
};

// Every export that takes a name.
void EveryExport(const fuzz::World &world, const char *name, const Calls &calls) {
  const bool known = calls.known;
  const bool jobs = calls.jobs;
  const uint32_t pick = calls.pick;
  RobotStatus2Record raw{};
  FUZZ_CHECK(fuzz::KnownResult(Robot_GetRobotStatus2(name, &raw)));
  RobotStatusRecord status{};
  FUZZ_CHECK(Robot_GetRobotStatus(name, &status) == (known ? RES_SUCCESS : RES_INVALID_ROBOT));
  RobotInfoRecord info{};
  DriverFileRecord file{};
  FUZZ_CHECK(Robot_GetRobotInfo(name, &info, &file) == (known ? RES_SUCCESS : RES_INVALID_ROBOT));
  if (known) FUZZ_CHECK(std::strcmp(info.szRobotName, name) == 0);
  RobotInfo2Record info2{};
  FUZZ_CHECK(Robot_GetRobotInfo2(name, &info2) == (known ? RES_SUCCESS : RES_INVALID_ROBOT));
  uint32_t options = 0;
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetRobotOptions(name, OPTION_KIOSK_MODE)));
  FUZZ_CHECK(Robot_GetRobotOptions(name, &options) == (known ? RES_SUCCESS : RES_INVALID_ROBOT));
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetSystemState(name, SYSSTATE_BUSY)));
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetSystemError(name, SYSERR_DISC_OUT)));
  if (calls.kill) {
    FUZZ_CHECK(Robot_KillSystemError(name, jobs ? pick & 1 : 0) ==
               (known ? RES_SUCCESS : RES_INVALID_ROBOT));
    world.WaitWhileBusy(name, 60 * 1000);
  }
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetSystemState(name, SYSSTATE_IDLE)));
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetSystemError(name, SYSERR_NONE)));
  // On a robot whose printer tray stays in, the wait lasts the library's
  // ten minutes of polls: a test of time, not of names.
  discrobot_sim_robot_state state{};
  if (!known || (discrobot_sim_get_robot_state(world.Sim(), name, &state) == DISCROBOT_SIM_OK &&
                 state.printer_tray != 'I' && state.printer_tray != 'D')) {
    FUZZ_CHECK(fuzz::KnownResult(Robot_WaitForPrinting(name)));
  }
  for (uint32_t action : {SYSACTION_CANCEL_JOB, SYSACTION_SET_OPTION, SYSACTION_CLEAR_OPTION}) {
    FUZZ_CHECK(fuzz::KnownResult(Robot_SystemAction(name, action)));
  }
  if (jobs) Run(world, name, Robot_SystemAction(name, kDeviceActions[pick % 3]));
  PrinterSettings settings{};
  FUZZ_CHECK(fuzz::KnownResult(Robot_GetPrinterSettings(name, &settings)));
  const PrinterSettings changed{600, 0x1234, 0x56};
  FUZZ_CHECK(fuzz::KnownResult(Robot_SetPrinterSettings(name, &changed)));
  FUZZ_CHECK(fuzz::KnownResult(Robot_RestorePrinterDefaults(name)));
  if (jobs || !known) Run(world, name, Movement(name, pick));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t given_slot = in.Byte();
  fuzz::World world;
  const std::vector<Queue> queues = AddQueues(world, in);
  world.Install();
  const std::string log_path = (flags & 16) && !queues.empty() ? queues[0].name : "fuzz.log";
  world.Initialize((flags & 1) ? 1000 : 0, log_path.c_str());

  const auto robots = static_cast<uint32_t>(
      std::count_if(queues.begin(), queues.end(), [](const Queue &q) { return q.robot; }));
  const uint32_t slots = (flags & 8) && robots > 0 ? robots - 1 : robots;
  const std::vector<std::string> found = Discover(queues, slots, SlotSize(flags, given_slot, queues));

  std::vector<std::pair<std::string, uint32_t>> names{{"", 0}};
  for (const Queue &q : queues) {
    names.emplace_back(q.name, q.pick);
    names.emplace_back(q.name + "x", q.pick);
    if (!q.name.empty()) names.emplace_back(q.name.substr(0, q.name.size() - 1), q.pick);
  }
  // Clearing the error of a robot the library does not know polls for ten
  // seconds before it says so: one such name per input.
  const size_t kill_unknown = (flags >> 5) % names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto &[name, pick] = names[i];
    const bool known = std::find(found.begin(), found.end(), name) != found.end();
    const Calls calls{known, known && name == found.front(), known || i == kill_unknown, pick};
    EveryExport(world, name.c_str(), calls);
  }
  FUZZ_CHECK(fuzz::KnownResult(Robot_GetRobotStatus2(nullptr, nullptr)));
  world.Destroy();
  for (const std::string &name : found) {
    FUZZ_CHECK(discrobot_sim_check_discs(world.Sim(), name.c_str()) == DISCROBOT_SIM_OK);
  }
  return 0;
}
