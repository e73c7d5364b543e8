/*
 * Polls the named robot until a status read succeeds or the tries run out.
 */
#include "engine/stage_status.h"

#include <cstdint>

#include "port/ports.h"

namespace discrobot {
namespace {

constexpr int kStatusQueries = 6;
constexpr uint32_t kStatusPauseMs = 500;

}  // namespace

bool ReadStageStatus(const char *name, RoboStatus *status) {
  for (int query = 1;; ++query) {
    if (QueryRobotStatus(name, status, 0)) return true;
    // Tested before the sleep, so the sixth failure returns at once.
    if (query >= kStatusQueries) return false;
    port::SleepMs(kStatusPauseMs);
  }
}

}  // namespace discrobot
