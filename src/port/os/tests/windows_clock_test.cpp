// The Win32 clock backend: the system's tick counter, Sleep and local time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// What the backend promises: its counter is the system's tick counter, and
// a sleep lasts at least as long as asked. The sleep is timed on the
// performance counter, not on the tick counter: Wine moves the tick counter
// in steps of its own, and a loaded machine saw Sleep(50) move it by 12 ms.
TEST(WindowsClock, TheCounterIsTheSystemsTickASleepLastsAndLocalTimeIsTheSystems) {
  discrobot_clock_port clock{};
  port::DefaultClockPort(&clock);
  EXPECT_EQ(clock.flags, 0u);
  // Read between two reads of the system's counter (modulo 2^32, as both wrap).
  const uint32_t system_before = GetTickCount();
  const uint32_t tick = clock.tick_ms(clock.user);
  const uint32_t system_after = GetTickCount();
  EXPECT_LE(tick - system_before, system_after - system_before);

  LARGE_INTEGER frequency{}, start{}, end{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  QueryPerformanceCounter(&start);
  clock.sleep_ms(clock.user, 50);
  QueryPerformanceCounter(&end);
  const int64_t slept_ms = (end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
  // Windows may end a sleep up to a tick of its clock early (as much as 16
  // ms); a loaded machine only makes it longer, so there is no upper bound.
  EXPECT_GE(slept_ms, 50 - 16);

  discrobot_local_time now{};
  clock.local_time(clock.user, &now);
  SYSTEMTIME system{};
  GetLocalTime(&system);
  EXPECT_EQ(now.year, system.wYear);
  EXPECT_GE(now.month, 1u);
  EXPECT_LE(now.month, 12u);
  EXPECT_LE(now.hour, 23u);
}

}  // namespace
}  // namespace discrobot
