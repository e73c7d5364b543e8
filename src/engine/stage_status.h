// The status read of the stages around a command, which cannot simply do
// without one: a status that cannot be read at once is asked for again.
#pragma once

#include "protocol/status.h"

namespace discrobot {

// A status query, made again every 500 ms while it fails, six queries in
// all (about 3 s); false when none succeeded.
bool ReadStageStatus(const char *name, RoboStatus *status);

}  // namespace discrobot
