// The real clock: monotonic milliseconds, thread sleep, local time.
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "port/ports.h"

namespace discrobot::port {
namespace {

uint32_t RealTick(void *) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

void RealSleep(void *, uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RealLocalTime(void *, discrobot_local_time *out) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
}

}  // namespace

void DefaultClockPort(discrobot_clock_port *out) {
  *out = discrobot_clock_port{};
  out->version = DISCROBOT_CLOCK_PORT_VERSION;
  out->tick_ms = RealTick;
  out->sleep_ms = RealSleep;
  out->local_time = RealLocalTime;
}

bool StartPlatformThread(std::function<void()> run) {
  // A shared object unloaded under a running thread is the host's mistake
  // here: nothing keeps the library loaded for its threads.
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace discrobot::port
