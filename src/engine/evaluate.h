// The evaluation of a robot's status while one of its job's commands runs:
// still running, finished, or stuck in an error. It stores the robot's
// system error and makes the recoveries the robot can make on the spot.
#pragma once

#include <cstdint>

#include "protocol/status.h"

namespace discrobot {

enum EvalResult : uint32_t {
  EVAL_RUNNING = 0,   // keep polling
  EVAL_FINISHED = 1,  // the command is done; advance the queue index
  EVAL_ERROR = 2,     // the robot reports an error; keep polling
};

// status is a valid record just read. *fPostProcess is set to 1, or to 0
// when a retry has lowered *bQueueIndex so that the same entry runs again
// without the post-command stage. Index arithmetic wraps modulo 256.
uint32_t EvaluateJobStatus(const char *name, const RoboStatus &status, uint32_t *fPostProcess,
                           uint8_t *bQueueIndex);

}  // namespace discrobot
