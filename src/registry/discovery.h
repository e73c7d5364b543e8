// Discovery: finds the robots among the local printer queues and rebuilds
// the robot registry from them.
#pragma once

#include <cstdint>

namespace discrobot {

// Writes each found robot's queue name into the next slot of the host's
// array and answers a result code: 0, 500 (no printer list) or 507 (a robot
// the array could not take).
uint32_t EnumRobots(char *names, uint32_t slot_size, uint32_t *count);

}  // namespace discrobot
