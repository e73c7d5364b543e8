// Discovery of the attached robots.
#include "api/guard.h"
#include "api/record_call.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "protocol/discovery.h"

using namespace discrobot;

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_EnumRobots(char *names, uint32_t slotSize,
                                                       uint32_t *count) {
  HostCall rec("Robot_EnumRobots");
  if (rec.on()) {
    rec.args().Given("names", names).Num("slotSize", slotSize);
    if (count == nullptr) {
      rec.args().Null("count");
    } else {
      rec.args().Num("count", *count);
    }
  }
  return rec.Done(Guarded([&] {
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
  }), [&](Members &, Members &o, uint32_t) {
    if (count == nullptr) return;
    o.Num("count", *count).OpenArray("names");
    // Each name written lies in its slot, cut there if it has no end.
    for (uint32_t i = 0; names != nullptr && slotSize > 0 && i < *count; ++i) {
      o.Str(nullptr, names + static_cast<size_t>(i) * slotSize, slotSize);
    }
    o.CloseArray();
  });
}

}  // extern "C"
