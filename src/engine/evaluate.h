// The evaluation of a robot's status while one of its job's commands runs:
// still running, finished, or stuck in an error. It stores the robot's
// system error and makes the recoveries the robot can make on the spot.
#pragma once

#include <cstdint>

#include "protocol/status.h"

namespace discrobot {

enum class EvalResult {
  kRunning,   // keep polling
  kFinished,  // the command is done; advance the queue index
  kError,     // the robot reports an error; keep polling
};

// status is a valid record just read. *fPostProcess is set to 1, or to 0
// when a retry has lowered *bQueueIndex so that the same entry runs again
// without the post-command stage. Index arithmetic wraps modulo 256.
EvalResult EvaluateJobStatus(const char *name, const RoboStatus &status, uint32_t *fPostProcess,
                             uint8_t *bQueueIndex);

}  // namespace discrobot
