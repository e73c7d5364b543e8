// The Win32 clock backend: the tick counter moves with a sleep.
#include <windows.h>

#include <gtest/gtest.h>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

TEST(WindowsClock, SleepMovesTheTickCounterAndLocalTimeIsTheSystems) {
  discrobot_clock_port clock{};
  port::DefaultClockPort(&clock);
  EXPECT_EQ(clock.flags, 0u);
  const uint32_t before = clock.tick_ms(clock.user);
  clock.sleep_ms(clock.user, 50);
  const uint32_t slept = clock.tick_ms(clock.user) - before;
  // The system tick may be as coarse as 16 ms.
  EXPECT_GE(slept, 50u - 16u);
  EXPECT_LT(slept, 5000u);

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
