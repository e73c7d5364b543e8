// Discovery of the attached robots.
#include "api/guard.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "protocol/discovery.h"

using namespace discrobot;

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_EnumRobots(char *names, uint32_t slotSize,
                                                       uint32_t *count) {
  return Guarded([&] {
    // No array to write into counts as no room at all.
    const uint32_t capacity = (count != nullptr && names != nullptr) ? *count : 0;
    if (count != nullptr) *count = 0;
    WriteLog(kLogCall, "Robot_EnumRobots(%p, %lu, %p)", static_cast<void *>(names),
             static_cast<unsigned long>(slotSize), static_cast<void *>(count));
    if (count == nullptr) {
      WriteLog(kLogError, "EnumRobots: Error no count param");
      return RES_GENERAL_ERROR;
    }
    if (!core::IsInitialized()) {
      WriteLog(kLogError, "EnumRobots: Error the library is not initialized");
      return RES_GENERAL_ERROR;
    }
    return EnumRobots(names, slotSize, capacity, count);
  });
}

}  // extern "C"
