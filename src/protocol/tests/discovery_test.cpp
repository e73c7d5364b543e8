#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.h"
#include "registry/registry.h"
#include "testing/sim_library_fixture.h"

namespace discrobot {
namespace {

using testing::SimFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The host's array: slots of a given size, with guard bytes after the last.
struct NameArray {
  // Room for the slots plus 64 guard bytes, all filled with '#'. The product is widened to size_t
  // before it is used as a length. With zero slots just the guard remains, so any write at all
  // shows up.
  NameArray(uint32_t slots, uint32_t size)
      : slot_size(size), bytes(static_cast<size_t>(slots) * size + kGuard, '#'),
        capacity(slots) {}
  static constexpr size_t kGuard = 64;
  // Reads up to the first NUL, so it is meaningful for a slot that discovery has filled. An
  // unwritten slot would yield a run of '#' instead of an empty string.
  std::string Slot(uint32_t i) const { return std::string(&bytes[i * slot_size]); }
  bool GuardIntact() const {
    return bytes.substr(bytes.size() - kGuard) == std::string(kGuard, '#');
  }
  uint32_t slot_size;
  std::string bytes;
  uint32_t capacity;
};


class DiscoveryTest : public testing::SimTest {
 protected:
  // Sets the count to the array's capacity before the call, whatever the test left in it.
  uint32_t Enum(NameArray &array, uint32_t *count) {
    *count = array.capacity;
    return Robot_EnumRobots(array.bytes.data(), array.slot_size, count);
  }

  // Passes null for both outputs, since only the presence of the name is of interest.
  static bool Known(const char *name) { return LookupRobotContext(name, nullptr, nullptr); }
};

// Four robots and one office printer are installed. The printer sits between the robots, which
// shows that a skipped queue leaves no empty slot: Robot D lands in slot 3.
TEST_F(DiscoveryTest, FindsRobotsByModelAndProbe) {
  AddRobot("Robot A", DISCROBOT_SIM_MODEL_QUILLON);
  discrobot_sim_add_printer(sim_, "Office", "Office Laser 5");
  AddRobot("Robot B", DISCROBOT_SIM_MODEL_QUILLON_PLUS);
  AddRobot("Robot C", DISCROBOT_SIM_MODEL_QUILLON_PRO);
  AddRobot("Robot D", DISCROBOT_SIM_MODEL_TESSIVAL);
  discrobot_sim_clear_trace(sim_);
  TakeLog();

  NameArray array(8, 100);
  uint32_t count = 0;
  EXPECT_EQ(Enum(array, &count), RES_SUCCESS);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(array.Slot(0), "Robot A");
  EXPECT_EQ(array.Slot(3), "Robot D");
  EXPECT_TRUE(array.GuardIntact());

  struct Expected {
    const char *name;
    uint32_t extended;
    uint32_t kind;
  };
  // The last two models share the same pair of values, so dwModelKind alone does not tell them
  // apart.
  for (const Expected &e : {Expected{"Robot A", 0, 0}, Expected{"Robot B", 1, 1},
                            Expected{"Robot C", 1, 4}, Expected{"Robot D", 1, 4}}) {
    RobotContext c;
    ASSERT_TRUE(LookupRobotContext(e.name, &c, nullptr)) << e.name;
    EXPECT_EQ(c.fExtendedModel, e.extended) << e.name;
    EXPECT_EQ(c.dwModelKind, e.kind) << e.name;
    EXPECT_EQ(c.dwSystemState, 0u);
    EXPECT_EQ(c.dwInputBin, 4u);
  }
  EXPECT_EQ(RobotCount(), 4);
  char entry[64];
  // The entry line prints the host's two pointers, so the expected text can be put together only
  // at run time, from the very addresses passed in.
  std::snprintf(entry, sizeof entry, "3|Robot_EnumRobots(%p, 100, %p)",
                static_cast<void *>(array.bytes.data()), static_cast<void *>(&count));
  EXPECT_THAT(TakeLog(), ElementsAre(entry, "3|EnumRobots: Found a robot Robot A",
                                     "3|EnumRobots: Found a robot Robot B",
                                     "3|EnumRobots: Found a robot Robot C",
                                     "3|EnumRobots: Found a robot Robot D"));
  // The office printer was never opened.
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim_); ++i) {
    char line[512];
    discrobot_sim_trace_line(sim_, i, line, sizeof line);
    EXPECT_EQ(std::strstr(line, "Office"), nullptr) << line;
  }
}

// Near misses: a trailing space, other capitals, an extra digit, a missing last letter. Each queue
// is given a full robot configuration, so the driver name is what has to keep it out.
TEST_F(DiscoveryTest, DriverNamesMustMatchExactly) {
  for (const char *driver : {"Quillon ", "quillon", "QUILLON PRO", "Quillon Pro2", "Tessiva"}) {
    discrobot_sim_robot_config config{};
    discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &config);
    ASSERT_EQ(discrobot_sim_add_robot_driver(sim_, driver, driver, &config), DISCROBOT_SIM_OK);
  }
  EXPECT_THAT(Discover(), IsEmpty());
  EXPECT_EQ(RobotCount(), 0);
}

// The driver name matches here, but the probe gets no valid status. Robot B moves up to slot 0,
// and the missing robot is not reported as an error.
TEST_F(DiscoveryTest, ASwitchedOffRobotIsNotFound) {
  AddRobot("Robot A");
  AddRobot("Robot B");
  discrobot_sim_set_power(sim_, "Robot A", 0);
  NameArray array(4, 100);
  uint32_t count = 0;
  EXPECT_EQ(Enum(array, &count), RES_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(array.Slot(0), "Robot B");
  EXPECT_FALSE(Known("Robot A"));
}

// Robots kept and overflow lines add up to three in each case. With capacity 1, Robot A is stored
// while B and C each log a line.
TEST_F(DiscoveryTest, MoreRobotsThanSlotsOverflow) {
  struct Case {
    uint32_t capacity;
    uint32_t robots_kept;
    int overflow_lines;
  };
  AddRobot("Robot A");
  AddRobot("Robot B");
  AddRobot("Robot C");
  for (const Case &c : {Case{0, 0, 3}, Case{1, 1, 2}, Case{2, 2, 1}}) {
    NameArray array(c.capacity, 100);
    uint32_t count = 0;
    TakeLog();
    discrobot_sim_clear_trace(sim_);
    EXPECT_EQ(Enum(array, &count), RES_ARRAY_OVERFLOW) << c.capacity;
    EXPECT_EQ(count, c.robots_kept);
    // The registry holds the same robots as the host's array. The count can also rise from case to
    // case only because every discovery rebuilds the registry.
    EXPECT_EQ(RobotCount(), static_cast<int>(c.robots_kept));
    EXPECT_TRUE(array.GuardIntact());
    if (c.robots_kept > 0) {
      EXPECT_EQ(array.Slot(0), "Robot A");
    }
    int overflow = 0;
    for (const auto &line : TakeLog()) {
      overflow += line == "1|EnumRobots: Error overflowwed robot array param";
    }
    EXPECT_EQ(overflow, c.overflow_lines) << c.capacity;
    // Every robot was probed, also beyond the capacity.
    int requests_to_c = 0;
    for (uint32_t i = 0; i < discrobot_sim_trace_count(sim_); ++i) {
      char line[512];
      discrobot_sim_trace_line(sim_, i, line, sizeof line);
      // Counts the status requests written to the last robot. Exactly one means that a single
      // probe was made and needed no second attempt.
      requests_to_c += std::strstr(line, "SetPrinterData(\"Robot C\", \"VELTRIX\"") != nullptr;
    }
    EXPECT_EQ(requests_to_c, 1) << c.capacity;
  }
}

// A robot left out for its name is never reported as success: the host
// must learn that the array does not hold every robot.
TEST_F(DiscoveryTest, NamesThatDoNotFitAreLeftOutWithoutOverrun) {
  // Two limits apply, the host's slot and the context's name field, and each has its own log line.
  // A slot of 100 bytes holds 99 characters and the NUL, so length 99 is kept and length 100 is
  // not.
  struct Case {
    uint32_t slot_size;
    size_t name_length;
    uint32_t result;
    const char *line;  // the level-1 line for the name, or null when it is kept
  };
  const Case cases[] = {
      {8, 22, RES_ARRAY_OVERFLOW, "does not fit the name slot"},
      {100, 99, RES_SUCCESS, nullptr},
      {100, 100, RES_ARRAY_OVERFLOW, "does not fit the name slot"},
      // The host's slot holds it, but a context holds 99 characters.
      {200, 99, RES_SUCCESS, nullptr},
      {200, 100, RES_ARRAY_OVERFLOW, "is too long"},
      {200, 120, RES_ARRAY_OVERFLOW, "is too long"},
  };
  // Stays installed through all the cases, to show that a name left out does not disturb its
  // neighbour.
  AddRobot("Short");
  for (const Case &c : cases) {
    const std::string name(c.name_length, 'L');
    AddRobot(name.c_str());
    NameArray array(4, c.slot_size);
    uint32_t count = 0;
    TakeLog();
    const std::string label = std::to_string(c.slot_size) + "/" + std::to_string(c.name_length);
    EXPECT_EQ(Enum(array, &count), c.result) << label;
    EXPECT_EQ(array.Slot(0), "Short") << label;
    EXPECT_TRUE(array.GuardIntact()) << label;
    EXPECT_TRUE(Known("Short")) << label;
    const uint32_t kept = c.line == nullptr ? 2 : 1;
    EXPECT_EQ(count, kept) << label;
    EXPECT_EQ(RobotCount(), static_cast<int>(kept)) << label;
    if (c.line == nullptr) {
      EXPECT_EQ(array.Slot(1), name) << label;
    } else {
      const auto lines = TakeLog();
      // Searches for the line instead of comparing the whole log, because the entry line contains
      // addresses.
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "1|EnumRobots: Error robot name " + name + " " + c.line),
                lines.end())
          << label;
    }
    // Lengths 99 and 100 occur twice and produce equal names, and a leftover queue would also
    // upset the next case's count.
    ASSERT_EQ(discrobot_sim_remove_queue(sim_, name.c_str()), DISCROBOT_SIM_OK);
  }
}

TEST_F(DiscoveryTest, RediscoveryStartsContextsAfresh) {
  AddRobot("Robot A");
  ASSERT_THAT(Discover(), ElementsAre("Robot A"));
  ASSERT_TRUE(UpdateRobot("Robot A", [](RobotContext &c) {
    c.fKioskMode = 1;
    c.dwSystemState = 2;
  }));
  RobotContext before;
  LookupRobotContext("Robot A", &before, nullptr);
  EXPECT_THAT(Discover(), ElementsAre("Robot A"));
  RobotContext after;
  LookupRobotContext("Robot A", &after, nullptr);
  EXPECT_EQ(after.fKioskMode, 0u);
  EXPECT_EQ(after.dwSystemState, 0u);
  EXPECT_NE(after.hCancelCmdEvent, before.hCancelCmdEvent);
}

// A failed listing says nothing about which robots exist, so the old contexts stay usable although
// the host is told zero robots.
TEST_F(DiscoveryTest, NoPrinterListKeepsTheRegistry) {
  AddRobot("Robot A");
  ASSERT_THAT(Discover(), ElementsAre("Robot A"));
  // The size query passes, the enumeration itself fails.
  AddFault(nullptr, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_ENUM_PRINTERS, 31, 1, 1));
  NameArray array(4, 100);
  uint32_t count = 0;
  TakeLog();
  EXPECT_EQ(Enum(array, &count), RES_GENERAL_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Known("Robot A"));
  const auto lines = TakeLog();
  // The first line is the entry line, which holds addresses and is therefore not compared.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "1|EnumRobots: Error is in GetPrinterList");
}

// The counterpart of the failed listing: an empty list is a valid answer, so the call succeeds and
// the earlier robot is dropped.
TEST_F(DiscoveryTest, NoPrintersEmptiesTheRegistry) {
  AddRobot("Robot A");
  ASSERT_THAT(Discover(), ElementsAre("Robot A"));
  discrobot_sim_remove_queue(sim_, "Robot A");
  NameArray array(4, 100);
  uint32_t count = 7;
  TakeLog();
  EXPECT_EQ(Enum(array, &count), RES_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(RobotCount(), 0);
  EXPECT_EQ(TakeLog().size(), 1u);  // the entry line only
}

// Without a count there is neither a capacity to read nor a place for the result, so the call is
// refused outright.
TEST_F(DiscoveryTest, BadArgumentsAreRefused) {
  AddRobot("Robot A");
  EXPECT_EQ(Robot_EnumRobots(nullptr, 100, nullptr), RES_GENERAL_ERROR);
  uint32_t count = 4;
  // No array to write into: the robot is counted as an overflow.
  EXPECT_EQ(Robot_EnumRobots(nullptr, 100, &count), RES_ARRAY_OVERFLOW);
  EXPECT_EQ(count, 0u);
}

// Uses plain TEST because the fixture would set the library up. The count is still cleared from 4
// to 0, so a host that ignores the result does not read four unwritten names.
TEST(DiscoveryUninitialised, FindsNothingBeforeInitialize) {
  char names[4][100];
  uint32_t count = 4;
  EXPECT_EQ(Robot_EnumRobots(&names[0][0], 100, &count), RES_GENERAL_ERROR);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace discrobot
