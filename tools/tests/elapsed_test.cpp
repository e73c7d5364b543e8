#include <gtest/gtest.h>

#include <cstdint>

#include "host/elapsed.h"

namespace cli {
namespace {

// Readings of one count, in order, each with the milliseconds it must give.
TEST(Elapsed, CountsOnPastTheTicksWrap) {
  struct Reading {
    const char *what;
    uint32_t tick;
    uint64_t ms;
  };
  const Reading readings[] = {
      {"before the wrap", 0xFFFFFF10u, 0x10},
      {"past it", 0x10u, 0x110},
      {"an event told after that reading", 0x08u, 0x108},
      {"an event from before the start", 0xFFFFFE00u, 0},
      {"on from the latest reading", 0x20u, 0x120},
      {"half way round", 0x7FFFFF00u, 0x80000000u},
      {"nearly round", 0xFFFFFEFFu, 0xFFFFFFFFu},
      {"past the wrap again: beyond 32 bits", 0x40u, 0x100000140u},
  };
  Elapsed elapsed(0xFFFFFF00u);
  for (const Reading &r : readings) EXPECT_EQ(elapsed.At(r.tick), r.ms) << r.what;
}

}  // namespace
}  // namespace cli
