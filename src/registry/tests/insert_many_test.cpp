/*
 * Tests that InsertQueueCmds applies a list in order or refuses it whole. The fixture registers
 * one robot with three known entries and empties the log before each test, and each test then
 * compares the queue, the context or the log lines with what it expects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/commands.h"
#include "registry/registry.h"
#include "testing/context_text.h"
#include "testing/library_fixture.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ContextText;

class InsertManyTest : public testing::LibraryTest {
 protected:
  static constexpr const char *kName = "Robot A";
  void SetUp() override {
    LibraryTest::SetUp();
    RobotContext context;
    InitRobotContext(kName, &context);
    AppendRobotContext(context);
    Fill(3);
    // Discards the lines logged during setup, so that the tests see only their own.
    TakeLog();
  }
  // n entries: MOVE_LEFTBIN_TO_RECORDER, MOVE_LEFTBIN_TO_PRINTER, ...
  static void Fill(int n) {
    ResetRobotQueue(kName);
    for (int i = 0; i < n; ++i) QueueCmd(kName, MakeFrame(static_cast<uint8_t>(0x80 + i)).data(), 0);
  }
  static RobotContext Context() {
    RobotContext copy{};
    EXPECT_TRUE(LookupRobotContext(kName, &copy, nullptr));
    return copy;
  }
  static std::vector<int> Ops() {
    std::vector<int> ops;
    uint8_t entry[8];
    // Ends at the first index GetQueueCmd refuses, which logs nothing for a registered robot. Byte
    // 2 of a frame is its opcode.
    for (uint8_t i = 0; GetQueueCmd(kName, i, entry); ++i) ops.push_back(entry[2]);
    return ops;
  }
};

// Each insertion sees the queue as the ones before it left it.
TEST_F(InsertManyTest, InsertsInTheGivenOrder) {
  // From 80 81 82, the first insertion gives 80 Q 81 82, the second 80 M Q 81 82, and the third,
  // at index 4, puts P before 82.
  const QueueInsertion list[] = {
      {QUICK_PICK.data(), 1}, {MOVE_TO_RECORDER.data(), 1}, {PICK_DROP_DISC.data(), 4}};
  EXPECT_EQ(InsertQueueCmds(kName, list, 3), QueueInsertResult::kInserted);
  EXPECT_EQ(Ops(), (std::vector<int>{0x80, OP_MOVE_TO_RECORDER, OP_QUICK_PICK, 0x81,
                                     OP_PICK_DROP_DISC, 0x82}));
  EXPECT_THAT(TakeLog(), IsEmpty());
}

// A list that cannot be made whole changes nothing at all.
TEST_F(InsertManyTest, RefusesTheWholeListOrNothing) {
  struct Case {
    const char *what;
    int queued;
    std::vector<QueueInsertion> list;
    QueueInsertResult result;
  };
  // In the first case index 3 is valid on its own, but the second insertion may reach only 3 + 1 =
  // 4, so its 5 refuses both.
  const std::vector<Case> cases = {
      {"last index passes the count", 3,
       {{QUICK_PICK.data(), 3}, {QUICK_PICK.data(), 5}}, QueueInsertResult::kBadIndex},
      {"one too many", 13, {{QUICK_PICK.data(), 0}, {QUICK_PICK.data(), 0}, {QUICK_PICK.data(), 0}},
       QueueInsertResult::kNoRoom},
      {"full", 15, {{QUICK_PICK.data(), 15}}, QueueInsertResult::kNoRoom},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.queued);
    // The text of the context is compared before and after, which catches more than a changed
    // count.
    const std::string before = ContextText(Context());
    EXPECT_EQ(InsertQueueCmds(kName, c.list.data(), static_cast<int>(c.list.size())), c.result);
    EXPECT_EQ(ContextText(Context()), before);
  }
  // The largest list that fits: 12 + 3 fills all 15 slots, each insertion landing exactly at the
  // end.
  Fill(12);
  const QueueInsertion three[] = {
      {QUICK_PICK.data(), 12}, {QUICK_PICK.data(), 13}, {QUICK_PICK.data(), 14}};
  EXPECT_EQ(InsertQueueCmds(kName, three, 3), QueueInsertResult::kInserted);
  EXPECT_EQ(Context().dwQueueCount, 15);
  EXPECT_THAT(TakeLog(), IsEmpty());
}

TEST_F(InsertManyTest, UnknownRobot) {
  const QueueInsertion one[] = {{QUICK_PICK.data(), 0}};
  EXPECT_EQ(InsertQueueCmds("Robot C", one, 1), QueueInsertResult::kNoRobot);
  // The lookup's line is the only one; the insertion adds none of its own.
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for Robot C"));
}

}  // namespace
}  // namespace discrobot
