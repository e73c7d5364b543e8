// Status and information queries.
#include "api/guard.h"
#include "core/log.h"
#include "discrobot/robot.h"
#include "protocol/status.h"

using namespace discrobot;

namespace {

uint32_t Level(uint8_t level) { return level <= 40 ? level : 255; }

}  // namespace

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotStatus2(const char *robotName,
                                                            RobotStatus2Record *record) {
  return Guarded([&] {
    WriteLog(5, "Robot_GetRobotStatus2(%s, ...)", LogText(robotName));
    uint32_t result = RES_STATUS_UNAVAILABLE;
    RoboStatus status{};
    if (record == nullptr) {
      result = RES_GENERAL_ERROR;  // nowhere to put the values
    } else if (QueryRobotStatus(robotName, &status, 0)) {
      record->dwStatus3 = status.bStatus3();
      record->dwLevel1 = Level(status.bLevel1());
      record->dwLevel2 = Level(status.bLevel2());
      record->dwFixed1 = 255;
      record->dwFixed2 = 255;
      record->dwFixed3 = 255;
      record->dwCounter5 = status.dwCounter5();
      record->dwCounter6 = status.dwCounter6();
      record->dwStatus47 = status.bStatus47();
      record->dwStatus48 = status.bStatus48();
      record->dwPrinterTray = status.bPrinterTray();
      record->dwStatus72 = status.bStatus72();
      record->dwStatus73 = status.bStatus73();
      result = RES_SUCCESS;
    }
    WriteLog(5, "Robot_GetRobotStatus2 returning %lu)", static_cast<unsigned long>(result));
    return result;
  });
}

}  // extern "C"
