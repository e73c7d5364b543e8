/*
 * Gives the fuzz targets their input reader and, for each input, a world of one virtual clock and
 * one simulator running on it. A target constructs the world, calls Install, then Initialize,
 * makes its library calls and ends with Destroy, which the destructor runs if the target did not.
 * A checked step that fails ends the process through Finding, so a leaked handle counts as much as
 * a wrong result.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

// A log file that takes every line and keeps none: writing a real file per
// input would cost more than the input.
int g_log_file = 0;
discrobot_logfile_port SilentLog() {
  discrobot_logfile_port port{};
  port.version = DISCROBOT_LOGFILE_PORT_VERSION;
  // The address only serves as a non-null handle; no callback here reads or writes through it.
  port.open = [](void *, const char *) -> void * { return &g_log_file; };
  port.size = [](void *, void *) -> int64_t { return 0; };
  port.truncate = [](void *, void *) -> int32_t { return 1; };
  port.append = [](void *, void *, const char *, uint32_t) -> int32_t { return 1; };
  port.close = [](void *, void *) {};
  port.open_checked = [](void *, const char *, int32_t *) -> void * { return &g_log_file; };
  return port;
}

// No operator answers a fuzz run's notices.
discrobot_notice_port SilentNotice() {
  discrobot_notice_port port{};
  port.version = DISCROBOT_NOTICE_PORT_VERSION;
  port.show = [](void *, const char *, const char *) {};
  return port;
}

void Require(bool ok, const char *what) {
  if (!ok) Finding(__FILE__, __LINE__, what);
}

}  // namespace

void Finding(const char *file, int line, const char *what) {
  std::fprintf(stderr, "fuzz finding: %s:%d: %s\n", file, line, what);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Short input gives fewer bytes, not a failure: with 3 left, Take(87) returns 3, and the caller
// pads.
std::vector<uint8_t> Bytes::Take(size_t n) {
  const size_t count = n < Left() ? n : Left();
  std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + count);
  pos_ += count;
  return out;
}

// The NUL is consumed but not returned: "ab", NUL, "cd" yields "ab" and the next read starts at
// "c".
std::string Bytes::Text() {
  std::string out;
  while (!Empty()) {
    const uint8_t byte = data_[pos_++];
    if (byte == 0) break;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

World::World() {
  // Set once per process, when the first World is made.
  static const bool ports_set = [] {
    const discrobot_logfile_port log = SilentLog();
    const discrobot_notice_port notice = SilentNotice();
    return discrobot_set_logfile_port(&log) == DISCROBOT_PORT_OK &&
           discrobot_set_notice_port(&notice) == DISCROBOT_PORT_OK;
  }();
  Require(ports_set, "the silent log and notice ports are installed");
  clock_ = discrobot_vclock_create(1000, nullptr);
  Require(clock_ != nullptr, "a virtual clock is made");
  discrobot_clock_port clock_port{};
  discrobot_vclock_port(clock_, &clock_port);
  sim_ = discrobot_sim_create(&clock_port);
  Require(sim_ != nullptr, "a simulator is made");
  discrobot_vclock_attach(clock_);
}

World::~World() {
  if (initialized_) Destroy();
  discrobot_vclock_detach(clock_);
  Require(discrobot_sim_destroy(sim_) == DISCROBOT_SIM_OK, "the simulator is freed");
  // Last, because the simulator was created on this clock's port.
  discrobot_vclock_destroy(clock_);
}

void World::Install() {
  Require(discrobot_sim_install(sim_) == DISCROBOT_SIM_OK, "the simulator is installed");
  installed_ = true;
}

void World::Initialize(uint32_t app_id, const char *log_path) {
  // Between Install and this call a target may lay its own port over the simulator's.
  Require(installed_, "the simulator is installed before the library starts");
  Require(Robot_Initialize(log_path, 9) == RES_SUCCESS, "Robot_Initialize succeeds");
  Robot_SetApplicationID(app_id);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  initialized_ = true;
}

void World::Destroy() {
  // Keeps the destructor from ending the library twice.
  initialized_ = false;
  Require(Robot_Destroy() == RES_SUCCESS, "Robot_Destroy succeeds");
  Require(discrobot_sim_open_handles(sim_) == 0, "no printer handle is left open");
  Require(discrobot_sim_open_keys(sim_) == 0, "no registry key is left open");
}

void World::Sleep(uint32_t ms) const { discrobot_vclock_sleep(clock_, ms); }

// The status is read before each sleep, so an idle robot costs no virtual time. The limit is
// tested once per step: limit 1000 with step 300 gives up at 1200. A zero step would never reach
// it.
bool World::WaitWhileBusy(const char *robot, uint32_t limit_ms, uint32_t step_ms) const {
  for (uint32_t waited = 0;; waited += step_ms) {
    RobotStatusRecord record{};
    if (Robot_GetRobotStatus(robot, &record) != RES_SUCCESS) return true;
    if (record.dwSystemState != SYSSTATE_BUSY) return true;
    if (waited >= limit_ms) return false;
    Sleep(step_ms);
  }
}

bool KnownResult(uint32_t result) {
  switch (result) {
    case RES_SUCCESS:
    case RES_GENERAL_ERROR:
    case RES_ROBOT_NOT_IDLE:
    case RES_INVALID_ROBOT:
    case RES_ARRAY_OVERFLOW:
    case RES_INVALID_LOCATION:
    case RES_INVALID_DRIVE_ID:
    case RES_STATUS_UNAVAILABLE:
    // A system error code, yet accepted as an export's return value.
    case SYSERR_WAITING_FOR_PRINTER:
      return true;
    default:
      return false;
  }
}

}  // namespace fuzz
