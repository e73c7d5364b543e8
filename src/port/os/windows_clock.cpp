// The real clock on Windows: the system tick counter, Sleep and the local
// time.
#include <windows.h>

#include "port/ports.h"

namespace discrobot::port {
namespace {

// GetTickCount wraps after 49.7 days, as the port's counter does.
uint32_t RealTick(void *) { return GetTickCount(); }

void RealSleep(void *, uint32_t ms) {
  // INFINITE would never return; the longest finite sleep stands for it.
  Sleep(ms == INFINITE ? INFINITE - 1 : ms);
}

void RealLocalTime(void *, discrobot_local_time *out) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  out->year = now.wYear;
  out->month = now.wMonth;
  out->day = now.wDay;
  out->hour = now.wHour;
  out->minute = now.wMinute;
  out->second = now.wSecond;
}

}  // namespace

void DefaultClockPort(discrobot_clock_port *out) {
  *out = discrobot_clock_port{};
  out->version = DISCROBOT_CLOCK_PORT_VERSION;
  out->tick_ms = RealTick;
  out->sleep_ms = RealSleep;
  out->local_time = RealLocalTime;
}

}  // namespace discrobot::port
