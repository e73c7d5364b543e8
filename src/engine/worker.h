// The job worker: one detached thread per running job, which writes the
// robot's queued commands one by one and follows each to its end.
#pragma once

#include <cstdint>

namespace discrobot {

// Marks the robot busy, starts its worker and pauses 2000 ms. True when
// the worker runs; false when it could not be started (the robot is then
// idle again with an empty queue, and a level-1 line says why).
bool StartSendingQueue(const char *name);

// StartSendingQueue without its pause, for a caller that holds the
// registry lock across its idle test, its appends and this call, so that
// no other thread can start a job on the same robot in between. The caller
// releases the lock and then pauses 2000 ms itself. Same answers.
bool LaunchSendingQueue(const char *name);

// The worker's body; name is the worker's own copy.
void SendingQueue(const char *name);

// True on a job worker's thread (where the host's open/close callback
// runs), so that a call which would wait for the workers can refuse to
// wait for itself.
bool OnWorkerThread();

}  // namespace discrobot
