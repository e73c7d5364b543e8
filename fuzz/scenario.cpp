// Scenario texts into the simulator's loader, and the same texts as saved
// states into its state loader; on each one that loads, a short session as
// a host would hold it: discovery, a status read of every robot found, one
// movement on the first (which one follows from the text) waited for on
// virtual time, and the end of the library. Afterwards every disc is in
// exactly one place, no handle is left open, and the simulator's state
// saved and loaded into another simulator is saved the same.
//
// The input is the scenario or state text; a NUL ends it.
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr uint32_t kSlots = 8;
constexpr uint32_t kSlotSize = 256;
// Enough for a movement with a few recoveries. A scenario may hold the
// robot up for longer (a cover open for hours): the end of the library
// then stops the job, which is a path worth taking too.
constexpr uint32_t kJobLimitMs = 2 * 60 * 1000;

uint32_t StartMovement(const char *robot, size_t pick) {
  switch (pick % 4) {
    case 0: return Robot_MoveDiscBetweenLocations(robot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN);
    case 1: return Robot_LoadPrinter(robot, LOCATION_DEFAULT);
    case 2: return Robot_LoadDrive(robot, 0, 0, LOCATION_DEFAULT, 0);
    default: return Robot_MoveDiscBetweenLocations(robot, LOCATION_LEFT_BIN, LOCATION_REJECT);
  }
}

void Session(fuzz::World &world, const std::string &text) {
  world.Install();
  world.Initialize(text.size() % 2 ? 1000 : 0);
  std::vector<char> names(size_t{kSlots} * kSlotSize, '\0');
  uint32_t count = kSlots;
  const uint32_t found = Robot_EnumRobots(names.data(), kSlotSize, &count);
  FUZZ_CHECK(found == RES_SUCCESS || found == RES_GENERAL_ERROR || found == RES_ARRAY_OVERFLOW);
  FUZZ_CHECK(count <= kSlots);
  for (uint32_t i = 0; i < count; ++i) {
    const char *robot = &names[size_t{i} * kSlotSize];
    RobotStatus2Record raw{};
    const uint32_t read = Robot_GetRobotStatus2(robot, &raw);
    FUZZ_CHECK(read == RES_SUCCESS || read == RES_STATUS_UNAVAILABLE);
    RobotStatusRecord status{};
    FUZZ_CHECK(Robot_GetRobotStatus(robot, &status) == RES_SUCCESS);
  }
  if (count > 0) {
    const char *robot = names.data();
    FUZZ_CHECK(fuzz::KnownResult(StartMovement(robot, text.size())));
    world.WaitWhileBusy(robot, kJobLimitMs);
  }
  world.Destroy();
  for (uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(discrobot_sim_check_discs(world.Sim(), &names[size_t{i} * kSlotSize]) ==
               DISCROBOT_SIM_OK);
  }
}

std::string SavedState(discrobot_sim *sim) {
  uint32_t length = 0;
  FUZZ_CHECK(discrobot_sim_save_state(sim, nullptr, 0, &length) == DISCROBOT_SIM_OK);
  std::string text(size_t{length} + 1, '\0');
  FUZZ_CHECK(discrobot_sim_save_state(sim, text.data(), length + 1, &length) == DISCROBOT_SIM_OK);
  FUZZ_CHECK(length < text.size());
  text.resize(length);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes in(data, size);
  const std::string text = in.Text();
  char error[256];
  std::string saved;
  {
    fuzz::World world;
    const int32_t loaded = discrobot_sim_load_scenario(world.Sim(), text.c_str(), error, sizeof error);
    FUZZ_CHECK(loaded == DISCROBOT_SIM_OK || loaded == DISCROBOT_SIM_SCENARIO);
    if (loaded != DISCROBOT_SIM_OK) {
      const int32_t resumed = discrobot_sim_load_state(world.Sim(), text.c_str(), error, sizeof error);
      FUZZ_CHECK(resumed == DISCROBOT_SIM_OK || resumed == DISCROBOT_SIM_BAD_STATE);
      if (resumed != DISCROBOT_SIM_OK) return 0;
    }
    Session(world, text);
    saved = SavedState(world.Sim());
  }
  fuzz::World other;
  FUZZ_CHECK(discrobot_sim_load_state(other.Sim(), saved.c_str(), error, sizeof error) == DISCROBOT_SIM_OK);
  FUZZ_CHECK(SavedState(other.Sim()) == saved);
  return 0;
}
