// The job worker: one detached thread per running job, which writes the
// robot's queued commands one by one and follows each to its end.
#pragma once

#include <cstdint>

namespace discrobot {

// Marks the robot busy, starts its worker and pauses 2000 ms. Answers 1
// when the worker runs; 0 when it could not be started (the robot is then
// idle again with an empty queue, and a level-1 line says why).
uint32_t StartSendingQueue(const char *name);

// The worker's body; name is the worker's own copy.
uint32_t SendingQueue(const char *name);

}  // namespace discrobot
