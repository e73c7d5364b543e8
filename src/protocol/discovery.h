// Discovery: finds the robots among the local printer queues and rebuilds
// the robot registry from them. A robot is a queue whose driver carries one
// of the model names and that answers a status probe.
#pragma once

#include <cstdint>

namespace discrobot {

// Writes each found robot's queue name into the next of capacity slots of
// the host's array (slot_size bytes each; names may be null only with a
// capacity of 0) and sets *count to the number written. Answers a result
// code: 0, 500 (no printer list; the registry is kept) or 507 (a robot was
// left out: no slot left, or a name its slot or a context cannot hold).
uint32_t EnumRobots(char *names, uint32_t slot_size, uint32_t capacity, uint32_t *count);

}  // namespace discrobot
