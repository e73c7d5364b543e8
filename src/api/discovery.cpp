// Discovery of the attached robots.
#include "api/guard.h"
#include "discrobot/robot.h"
#include "registry/discovery.h"

using namespace discrobot;

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_EnumRobots(char *names, uint32_t slotSize,
                                                       uint32_t *count) {
  return Guarded([&] { return EnumRobots(names, slotSize, count); });
}

}  // extern "C"
