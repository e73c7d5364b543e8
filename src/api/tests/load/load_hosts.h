// The hosts of the load test with eight robots: the choices of a host that
// gives its robot jobs, the operator's hand, and the functions the host
// threads on real time call, each with the results its header allows.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "testing/job_world.h"

namespace discrobot::load_hosts {

using testing::MoveRequest;

class LoadDice {
 public:
  explicit LoadDice(uint64_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint32_t Of(std::initializer_list<uint32_t> values) {
    return *(values.begin() + Below(static_cast<uint32_t>(values.size())));
  }

 private:
  std::mt19937_64 rng_;
};

inline uint32_t DiscsAt(discrobot_sim *sim, const char *robot, uint32_t location) {
  uint32_t count = 0;
  discrobot_sim_discs_at(sim, robot, location, nullptr, 0, &count);
  return count;
}

// A request that makes sense for where the discs are, mostly: a host that
// knows its robot, now and then asking for what cannot be done.
inline MoveRequest NextRequest(discrobot_sim *sim, const char *robot, LoadDice &dice) {
  const uint32_t left = DiscsAt(sim, robot, DISCROBOT_SIM_LOC_LEFT_BIN);
  const uint32_t right = DiscsAt(sim, robot, DISCROBOT_SIM_LOC_RIGHT_BIN);
  const uint32_t from = left > right ? LOCATION_LEFT_BIN : LOCATION_RIGHT_BIN;
  const uint32_t other = from == LOCATION_LEFT_BIN ? LOCATION_RIGHT_BIN : LOCATION_LEFT_BIN;
  MoveRequest r;
  if (DiscsAt(sim, robot, DISCROBOT_SIM_LOC_RECORDER) > 0 && !dice.OneIn(4)) {
    if (dice.OneIn(3)) {
      r.kind = MoveRequest::kLoadPrinterFromDrive;
    } else {
      r.kind = MoveRequest::kUnLoadDrive;
      r.a = dice.Of({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_REJECT});
    }
    return r;
  }
  if (DiscsAt(sim, robot, DISCROBOT_SIM_LOC_PRINTER) > 0 && !dice.OneIn(4)) {
    r.kind = MoveRequest::kUnLoadPrinter;
    r.a = dice.Of({LOCATION_DEFAULT, other, LOCATION_REJECT});
    return r;
  }
  switch (dice.Below(3)) {
    case 0:
      r.kind = MoveRequest::kLoadDrive;
      r.a = dice.OneIn(3) ? LOCATION_DEFAULT : from;
      r.b = dice.OneIn(3) ? 1 : 0;
      break;
    case 1:
      r.kind = MoveRequest::kLoadPrinter;
      r.a = dice.OneIn(3) ? LOCATION_DEFAULT : from;
      break;
    default:
      r.kind = MoveRequest::kMoveDisc;
      r.a = from;
      r.b = dice.OneIn(4) ? LOCATION_REJECT : other;
      break;
  }
  return r;
}

// What an operator does when a robot stops: dropped and rejected discs are
// taken out, and an empty bin is filled from them.
inline void Operate(discrobot_sim *sim, const char *robot) {
  discrobot_sim_operator_move(sim, robot, DISCROBOT_SIM_LOC_FLOOR, DISCROBOT_SIM_LOC_OUTSIDE, 100, nullptr);
  discrobot_sim_operator_move(sim, robot, DISCROBOT_SIM_LOC_REJECT, DISCROBOT_SIM_LOC_OUTSIDE, 100, nullptr);
  for (uint32_t bin : {DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_RIGHT_BIN}) {
    if (DiscsAt(sim, robot, bin) == 0) {
      discrobot_sim_operator_move(sim, robot, DISCROBOT_SIM_LOC_OUTSIDE, bin, 4, nullptr);
    }
  }
}

inline uint32_t StateOf(const char *robot) {
  RobotStatusRecord status{};
  if (Robot_GetRobotStatus(robot, &status) != RES_SUCCESS) return SYSSTATE_IDLE;
  return status.dwSystemState;
}

// The host functions the callers use; each call is checked against what
// the header says it returns, for a robot in the registry and for one that
// is not.
enum LoadCall : uint32_t {
  kCallStatus,
  kCallStatus2,
  kCallInfo,
  kCallInfo2,
  kCallGetOptions,
  kCallSetOptions,
  kCallCancel,
  kCallClearError,
  kCallSetState,
  kCallSetError,
  kLoadCalls
};

inline const char *const kLoadCallNames[kLoadCalls] = {
    "Robot_GetRobotStatus", "Robot_GetRobotStatus2", "Robot_GetRobotInfo",
    "Robot_GetRobotInfo2",  "Robot_GetRobotOptions", "Robot_SetRobotOptions",
    "Robot_SystemAction(cancel)", "Robot_KillSystemError", "Robot_SetSystemState",
    "Robot_SetSystemError"};

// Status reads are what hosts call most; a state or an error of the host's
// own (which stops the robot's next job), a cancel or a reset of the
// robotics now and then.
inline constexpr std::array<uint32_t, kLoadCalls> kCallWeights = {40, 40, 20, 20, 20, 5, 4, 4, 1, 1};

inline LoadCall PickCall(LoadDice &dice) {
  uint32_t total = 0;
  for (uint32_t w : kCallWeights) total += w;
  uint32_t roll = dice.Below(total);
  for (uint32_t c = 0; c < kLoadCalls; ++c) {
    if (roll < kCallWeights[c]) return static_cast<LoadCall>(c);
    roll -= kCallWeights[c];
  }
  return kCallStatus;
}

// Makes one call; true when its result is one the header allows.
inline bool MakeCall(LoadCall call, const char *robot, bool known, LoadDice &dice) {
  const uint32_t found = known ? RES_SUCCESS : RES_INVALID_ROBOT;
  switch (call) {
    case kCallStatus: {
      RobotStatusRecord record{};
      return Robot_GetRobotStatus(robot, &record) == found;
    }
    case kCallStatus2: {
      RobotStatus2Record record{};
      const uint32_t result = Robot_GetRobotStatus2(robot, &record);
      return result == RES_STATUS_UNAVAILABLE || (known && result == RES_SUCCESS);
    }
    case kCallInfo: {
      RobotInfoRecord info{};
      DriverFileRecord file{};
      return Robot_GetRobotInfo(robot, &info, &file) == found;
    }
    case kCallInfo2: {
      RobotInfo2Record record{};
      return Robot_GetRobotInfo2(robot, &record) == found;
    }
    case kCallGetOptions: {
      uint32_t options = 0;
      return Robot_GetRobotOptions(robot, &options) == found;
    }
    case kCallSetOptions:
      return Robot_SetRobotOptions(robot, dice.OneIn(3) ? OPTION_KIOSK_MODE : 0) == found;
    case kCallCancel: {
      // A robot not in the registry is refused only while some job runs.
      const uint32_t result = Robot_SystemAction(robot, SYSACTION_CANCEL_JOB);
      return result == RES_SUCCESS || (!known && result == RES_INVALID_ROBOT);
    }
    case kCallClearError: {
      // A robot not in the registry is refused only while no job runs.
      const uint32_t result = Robot_KillSystemError(robot, dice.OneIn(4) ? 1 : 0);
      return result == found || (!known && result == RES_SUCCESS);
    }
    case kCallSetState: {
      // Never idle on a robot of the test: that would let a second job start
      // beside a running one, which is the host's doing, not the library's.
      const uint32_t state = known ? SYSSTATE_ERROR : dice.Below(4);
      return Robot_SetSystemState(robot, state) == (known ? RES_SUCCESS : RES_GENERAL_ERROR);
    }
    case kCallSetError: {
      const uint32_t error = known ? SYSERR_COVER_OPEN : dice.Below(70);
      return Robot_SetSystemError(robot, error) == (known ? RES_SUCCESS : RES_GENERAL_ERROR);
    }
    case kLoadCalls:
      break;
  }
  return false;
}

}  // namespace discrobot::load_hosts
