// Test support: a robot context as text, one field per line, so a whole
// record can be compared with a readable difference.
#pragma once

#include <string>

#include "registry/context.h"

namespace discrobot::testing {

std::string ContextText(const RobotContext &context);

}  // namespace discrobot::testing
