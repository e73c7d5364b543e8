/*
 * Exercises the robot registry through its public calls: lookup by name, queue append, insert and
 * reset, the field setters, and how long records and their events live. The fixture registers two
 * robots, so a test can change one and use the other to show that nothing spilled over. Changes
 * are judged by rendering a copied record with ContextText before and after a call, and failures
 * by the exact log lines that TakeLog returns. Tests take the log first where earlier calls could
 * have left lines in it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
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

// The result points into the argument's own storage, so it is valid only while that command lives.
const uint8_t *Bytes(const PseudoCommand &text) {
  return reinterpret_cast<const uint8_t *>(text.data());
}

class RegistryTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    AddRobot("Robot A");
    AddRobot("Robot B");
    TakeLog();
  }

  static void AddRobot(const char *name) {
    RobotContext context;
    InitRobotContext(name, &context);
    AppendRobotContext(context);
  }

  // Hands back a copy, not the live record, so a value taken before a call can be compared with
  // one taken after it.
  static RobotContext Context(const char *name) {
    RobotContext copy;
    EXPECT_TRUE(LookupRobotContext(name, &copy, nullptr)) << name;
    return copy;
  }

  // Opcodes of the queue's valid entries.
  static std::vector<int> QueueOpcodes(const char *name) {
    std::vector<int> ops;
    uint8_t entry[8];
    for (uint8_t i = 0; GetQueueCmd(name, i, entry); ++i) ops.push_back(entry[2]);
    return ops;
  }
};

TEST_F(RegistryTest, LookupMatchesExactNameOnly) {
  RobotContext copy;
  ContextPlace place = nullptr;
  EXPECT_TRUE(LookupRobotContext("Robot B", &copy, &place));
  EXPECT_STREQ(copy.szRobotName, "Robot B");
  // The place leads to the registry's own record, while copy is a separate one; a caller may ask
  // for either or both.
  EXPECT_STREQ(place->szRobotName, "Robot B");
  EXPECT_THAT(TakeLog(), IsEmpty());

  // Case is not folded, a trailing space is not trimmed and a prefix is no match. The log line
  // repeats the name just as it was asked for.
  for (const char *name : {"robot b", "Robot B ", "Robot", ""}) {
    EXPECT_FALSE(LookupRobotContext(name, &copy, &place)) << name;
    EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for " + std::string(name)));
  }
  EXPECT_FALSE(LookupRobotContext(nullptr, &copy, &place));
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for (null)"));
}

TEST_F(RegistryTest, InitRobotContextSetsDiscoveryValues) {
  // Fields not assigned below stay zero here, so the comparison expects discovery to leave them
  // zero too, as far as ContextText shows them.
  RobotContext expected{};
  std::strcpy(expected.szRobotName, "Robot A");
  expected.dwInputBin = 4;
  expected.dwOtherBin = 3;
  expected.dwPickBackup = 1;
  // This is a different Event object from the robot's own, so the texts can be equal only if
  // ContextText does not show which object is held. The checks on the event itself follow
  // separately.
  expected.hCancelCmdEvent = std::make_shared<Event>();
  const RobotContext actual = Context("Robot A");
  EXPECT_EQ(ContextText(actual), ContextText(expected));
  ASSERT_TRUE(actual.hCancelCmdEvent);
  EXPECT_FALSE(actual.hCancelCmdEvent->IsSet());
  // With one event shared between robots, setting it for one would signal the other as well.
  EXPECT_NE(actual.hCancelCmdEvent, Context("Robot B").hCancelCmdEvent);
}

// A long name is cut, not refused: 99 characters and the terminator make 100 bytes. Two names
// alike in their first 99 characters would therefore be registered under the same name.
TEST_F(RegistryTest, InitRobotContextCutsALongNameAt99Characters) {
  const std::string long_name(150, 'x');
  RobotContext context;
  InitRobotContext(long_name.c_str(), &context);
  EXPECT_EQ(std::string(context.szRobotName), long_name.substr(0, 99));
}

TEST_F(RegistryTest, QueueCmdCopiesEntriesAndTracksTheTextFlag) {
  ASSERT_TRUE(QueueCmd("Robot A", Bytes(PSEUDO_INTOREC), 1));
  EXPECT_EQ(Context("Robot A").fAutoInput, 1u);
  ASSERT_TRUE(QueueCmd("Robot A", MOVE_TO_PRINTER.data(), 0));
  // The flag follows the latest QueueCmd call, not the queue as a whole: it drops back to 0
  // although the text entry from the first call is still queued.
  EXPECT_EQ(Context("Robot A").fAutoInput, 0u);

  uint8_t entry[8];
  ASSERT_TRUE(GetQueueCmd("Robot A", 0, entry));
  // Eight bytes are compared because the seven letters and their terminating zero fill an entry
  // exactly.
  EXPECT_EQ(std::memcmp(entry, "INTOREC", 8), 0);
  ASSERT_TRUE(GetQueueCmd("Robot A", 1, entry));
  EXPECT_EQ(std::memcmp(entry, MOVE_TO_PRINTER.data(), 8), 0);
  EXPECT_FALSE(GetQueueCmd("Robot A", 2, entry));  // index == count
  EXPECT_EQ(Context("Robot B").dwQueueCount, 0);
  EXPECT_THAT(TakeLog(), IsEmpty());
}

// QueueCmd reports an unknown robot in one line under its own name, unlike InsertQueueCmd, which
// leaves only the lookup's line, and the setters, which leave two.
TEST_F(RegistryTest, QueueCmdOnUnknownRobotFails) {
  EXPECT_FALSE(QueueCmd("Robot C", MOVE_TO_PRINTER.data(), 0));
  EXPECT_THAT(TakeLog(), ElementsAre("1|QueueCmd: Unable to get robot context for Robot C"));
}

TEST_F(RegistryTest, ResetRobotQueueHidesEntriesButKeepsTheirBytes) {
  QueueCmd("Robot A", MOVE_TO_PRINTER.data(), 0);
  QueueCmd("Robot A", PICK_DROP_DISC.data(), 0);
  ASSERT_TRUE(ResetRobotQueue("Robot A"));
  uint8_t entry[8];
  // Sixteen indexes cover all 15 slots and one past them, so no slot can still be read through the
  // call.
  for (uint8_t i = 0; i < 16; ++i) EXPECT_FALSE(GetQueueCmd("Robot A", i, entry)) << int{i};
  const RobotContext c = Context("Robot A");
  EXPECT_EQ(c.dwQueueCount, 0);
  // The slot is read straight from the copied record because GetQueueCmd hides anything at or
  // above the count. Only the count was reset, so bytes in a slot do not mean that an entry is
  // queued.
  EXPECT_EQ(std::memcmp(c.Queue[1], PICK_DROP_DISC.data(), 8), 0);
}

TEST_F(RegistryTest, InsertQueueCmdMovesLaterEntriesUp) {
  struct Case {
    uint8_t index;
    std::vector<int> expected;
  };
  const int A = OP_MOVE_TO_PRINTER, B = OP_PICK_DROP_DISC, C = OP_MOVE_TO_RECORDER,
            X = OP_QUICK_PICK;
  // Index 0 moves all three entries up by one, index 1 moves two, and index 3, equal to the count,
  // moves none and so appends.
  for (const Case &c : {Case{0, {X, A, B, C}}, Case{1, {A, X, B, C}}, Case{3, {A, B, C, X}}}) {
    ResetRobotQueue("Robot A");
    QueueCmd("Robot A", MOVE_TO_PRINTER.data(), 0);
    QueueCmd("Robot A", PICK_DROP_DISC.data(), 0);
    QueueCmd("Robot A", MOVE_TO_RECORDER.data(), 0);
    EXPECT_TRUE(InsertQueueCmd("Robot A", QUICK_PICK.data(), c.index, 8));
    EXPECT_EQ(QueueOpcodes("Robot A"), c.expected) << "index " << int{c.index};
  }
  EXPECT_THAT(TakeLog(), IsEmpty());
}

TEST_F(RegistryTest, InsertQueueCmdRefusesAnIndexBeyondTheCount) {
  QueueCmd("Robot A", MOVE_TO_PRINTER.data(), 0);
  const std::string before = ContextText(Context("Robot A"));
  // With one entry queued, 0 and 1 are the valid indexes. Index 2 would leave slot 1 as a gap that
  // the count then takes for an entry.
  EXPECT_FALSE(InsertQueueCmd("Robot A", QUICK_PICK.data(), 2, 8));
  EXPECT_EQ(ContextText(Context("Robot A")), before);
  EXPECT_THAT(TakeLog(),
              ElementsAre("1|InsertQueueCmd: Error index 2 beyond queue count 1 for Robot A"));
}

TEST_F(RegistryTest, InsertQueueCmdOnUnknownRobotChangesNothing) {
  EXPECT_FALSE(InsertQueueCmd("Robot C", QUICK_PICK.data(), 0, 8));
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for Robot C"));
}

TEST_F(RegistryTest, AFullQueueRefusesAppendAndInsertWithoutWritingOutside) {
  for (int i = 0; i < kQueueSlots; ++i) {
    ASSERT_TRUE(QueueCmd("Robot A", MakeFrame(static_cast<uint8_t>(0x80 + i)).data(), 0)) << i;
  }
  const std::string a_before = ContextText(Context("Robot A"));
  const std::string b_before = ContextText(Context("Robot B"));
  TakeLog();

  EXPECT_FALSE(QueueCmd("Robot A", QUICK_PICK.data(), 0));
  EXPECT_FALSE(InsertQueueCmd("Robot A", QUICK_PICK.data(), 3, 8));
  // Index 15 equals the count, so the index rule alone would let it pass; the check for a full
  // queue is what keeps this write from going beyond slot 14, the last one.
  EXPECT_FALSE(InsertQueueCmd("Robot A", QUICK_PICK.data(), 15, 8));

  EXPECT_THAT(TakeLog(), ElementsAre("1|QueueCmd: Error queue full for Robot A",
                                     "1|InsertQueueCmd: Error queue full for Robot A",
                                     "1|InsertQueueCmd: Error queue full for Robot A"));
  EXPECT_EQ(ContextText(Context("Robot A")), a_before);
  EXPECT_EQ(ContextText(Context("Robot B")), b_before);
}

TEST_F(RegistryTest, InsertQueueCmdCopiesAtMostAnEntry) {
  QueueCmd("Robot A", MOVE_TO_PRINTER.data(), 0);
  // A length beyond the entry's 8 bytes must not read past it nor spill into
  // the slot's unused bytes.
  EXPECT_TRUE(InsertQueueCmd("Robot A", QUICK_PICK.data(), 0, 264));
  const RobotContext c = Context("Robot A");
  EXPECT_EQ(std::memcmp(c.Queue[0], QUICK_PICK.data(), 8), 0);
  // A slot is wider than an entry, and byte 8 is the first one past it. It must still be zero both
  // in the slot written and in slot 1, where the older entry was moved.
  EXPECT_EQ(c.Queue[0][8], 0);
  EXPECT_EQ(c.Queue[1][8], 0);
  EXPECT_EQ(std::memcmp(c.Queue[1], MOVE_TO_PRINTER.data(), 8), 0);
}

// Every setter changes its own fields and nothing else.
TEST_F(RegistryTest, SettersChangeOnlyTheirFields) {
  // call runs the setter on the live record, and expect makes the same change by hand on a copy
  // taken beforehand. If the two then render alike, the setter made its change and disturbed no
  // other field that ContextText shows.
  struct Case {
    const char *setter;
    std::function<bool()> call;
    std::function<void(RobotContext &)> expect;
  };
  const char *r = "Robot A";
  // Some arguments are wider than their one-byte field, and the low 8 bits are kept: 0x128 gives
  // 0x28, 0x105 gives 5, 0x203 gives 3. SetLastCommand finds 0x198 in its table as 0x98 and so
  // sets source 2 and destination 1 as well; for an opcode outside the table those two keep their
  // earlier values.
  const std::vector<Case> cases = {
      {"SetSystemError", [&] { return SetSystemError(r, 35, 0x128); },
       [](RobotContext &c) { c.dwSystemError = 35, c.bLastErrorFlags = 0x28; }},
      {"SetSystemState", [&] { return SetSystemState(r, 2); },
       [](RobotContext &c) { c.dwSystemState = 2; }},
      {"SetLastCommand (table)", [&] { return SetLastCommand(r, 0x198); },
       [](RobotContext &c) { c.bLastCommandSent = 0x98, c.bLastSource = 2, c.bLastDestination = 1; }},
      {"SetLastCommand (not in table)", [&] { return SetLastCommand(r, OP_QUICK_PICK); },
       [](RobotContext &c) { c.bLastCommandSent = OP_QUICK_PICK; }},
      {"SetBinPosition input", [&] { return SetBinPosition(r, 0, 3); },
       [](RobotContext &c) { c.dwInputBin = 3; }},
      {"SetBinPosition other", [&] { return SetBinPosition(r, 1, 4); },
       [](RobotContext &c) { c.dwOtherBin = 4; }},
      {"SetCurrentPosition", [&] { return SetCurrentPosition(r, 0x105); },
       [](RobotContext &c) { c.bCurrentPosition = 5; }},
      {"SetEmptyBinCount", [&] { return SetEmptyBinCount(r, -3); },
       [](RobotContext &c) { c.dwEmptyBinCount = -3; }},
      {"SetResetEmptyBinCount", [&] { return SetResetEmptyBinCount(r, 1); },
       [](RobotContext &c) { c.fResetEmptyBinCount = 1; }},
      {"SetFirstPickFromRec", [&] { return SetFirstPickFromRec(r, 1); },
       [](RobotContext &c) { c.fFirstPickFromRec = 1; }},
      {"SetResetRetries", [&] { return SetResetRetries(r, 0x1FF); },
       [](RobotContext &c) { c.bResetRetries = 0xFF; }},
      {"SetBusyCount", [&] { return SetBusyCount(r, 0x203); },
       [](RobotContext &c) { c.bBusyCount = 3; }},
      {"SetRecoverFromReset", [&] { return SetRecoverFromReset(r, 1); },
       [](RobotContext &c) { c.fRecoverFromReset = 1; }},
  };
  for (const Case &c : cases) {
    RobotContext expected = Context(r);
    const std::string other_before = ContextText(Context("Robot B"));
    EXPECT_TRUE(c.call()) << c.setter;
    c.expect(expected);
    EXPECT_EQ(ContextText(Context(r)), ContextText(expected)) << c.setter;
    EXPECT_EQ(ContextText(Context("Robot B")), other_before) << c.setter;
    // Back to the discovery values for the next case.
    EmptyRobotRegistry();
    AddRobot("Robot A");
    AddRobot("Robot B");
  }
  EXPECT_THAT(TakeLog(), IsEmpty());
}

TEST_F(RegistryTest, SettersOnAnUnknownRobotFailWithTwoLines) {
  struct Case {
    const char *setter;
    std::function<bool()> call;
  };
  const char *r = "Robot C";
  // The names must match the functions to the letter, since the expected second log line is built
  // from them. The first line is the one a failed lookup writes.
  const std::vector<Case> cases = {
      {"SetSystemError", [&] { return SetSystemError(r, 1, 1); }},
      {"SetSystemState", [&] { return SetSystemState(r, 1); }},
      {"ResetRobotQueue", [&] { return ResetRobotQueue(r); }},
      {"SetLastCommand", [&] { return SetLastCommand(r, 0x80); }},
      {"SetBinPosition", [&] { return SetBinPosition(r, 0, 3); }},
      {"SetCurrentPosition", [&] { return SetCurrentPosition(r, 1); }},
      {"SetEmptyBinCount", [&] { return SetEmptyBinCount(r, 1); }},
      {"SetResetEmptyBinCount", [&] { return SetResetEmptyBinCount(r, 1); }},
      {"SetFirstPickFromRec", [&] { return SetFirstPickFromRec(r, 1); }},
      {"SetResetRetries", [&] { return SetResetRetries(r, 1); }},
      {"SetBusyCount", [&] { return SetBusyCount(r, 1); }},
      {"SetRecoverFromReset", [&] { return SetRecoverFromReset(r, 1); }},
  };
  const std::string a_before = ContextText(Context("Robot A"));
  const std::string b_before = ContextText(Context("Robot B"));
  for (const Case &c : cases) {
    EXPECT_FALSE(c.call()) << c.setter;
    EXPECT_THAT(TakeLog(),
                ElementsAre("1|Unable to get robot context for Robot C",
                            "1|" + std::string(c.setter) +
                                ": Error unable to get robot context for Robot C"));
  }
  EXPECT_EQ(ContextText(Context("Robot A")), a_before);
  EXPECT_EQ(ContextText(Context("Robot B")), b_before);
}

TEST_F(RegistryTest, IsRobotIdleNeedsAKnownIdleRobot) {
  EXPECT_TRUE(IsRobotIdle("Robot A"));
  SetSystemState("Robot A", SYSSTATE_ERROR);
  EXPECT_FALSE(IsRobotIdle("Robot A"));
  TakeLog();
  // An unknown robot counts as not idle, so a false result alone does not mean that a known robot
  // is busy.
  EXPECT_FALSE(IsRobotIdle("Robot C"));
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for Robot C"));
}

// A ContextPlace taken earlier must stay valid while robots are added. Storage that moves its
// elements as it grows would leave such a pointer dangling; 2 + 35 robots give it ample occasion
// to move.
TEST_F(RegistryTest, PlacesStayPutAsTheRegistryGrows) {
  ContextPlace first = nullptr;
  ASSERT_TRUE(LookupRobotContext("Robot A", nullptr, &first));
  for (int i = 0; i < 35; ++i) AddRobot(("Extra " + std::to_string(i)).c_str());
  EXPECT_EQ(RobotCount(), 37);
  ContextPlace again = nullptr;
  ASSERT_TRUE(LookupRobotContext("Robot A", nullptr, &again));
  EXPECT_EQ(again, first);
  EXPECT_STREQ(first->szRobotName, "Robot A");
  // Both output pointers may be null, which makes the lookup a plain test of whether a robot is
  // known.
  EXPECT_TRUE(LookupRobotContext("Extra 34", nullptr, nullptr));
}

TEST_F(RegistryTest, FirstOfTwoEqualNamesWins) {
  ContextPlace original = nullptr;
  LookupRobotContext("Robot A", nullptr, &original);
  // Appending does not refuse a name already present. The setter and the lookup both settle on the
  // earlier record, so the later one cannot be reached by name while the first is there.
  AddRobot("Robot A");
  SetSystemState("Robot A", 2);
  ContextPlace found = nullptr;
  RobotContext copy;
  ASSERT_TRUE(LookupRobotContext("Robot A", &copy, &found));
  EXPECT_EQ(found, original);
  EXPECT_EQ(copy.dwSystemState, 2u);
}

TEST_F(RegistryTest, CancelEventOutlivesTheRegistry) {
  // A copied context shares ownership of the Event, so a holder can still set, reset or test it
  // once the registry has dropped its records.
  const RobotContext copy = Context("Robot A");
  EmptyRobotRegistry();
  EXPECT_EQ(RobotCount(), 0);
  ASSERT_TRUE(copy.hCancelCmdEvent);
  EXPECT_EQ(copy.hCancelCmdEvent.use_count(), 1);  // only the worker's copy holds it now
  copy.hCancelCmdEvent->Set();
  EXPECT_TRUE(copy.hCancelCmdEvent->IsSet());
  copy.hCancelCmdEvent->Reset();
  EXPECT_FALSE(copy.hCancelCmdEvent->IsSet());
}

// Two threads writing different fields of one robot at once lose neither's
// writes: each setter is one locked read-modify-write of the whole record.
TEST_F(RegistryTest, ConcurrentSettersLoseNoWrites) {
  constexpr int kRounds = 20000;
  // Each thread is the sole writer of its field, so the final value must be that of its last
  // round. A setter that wrote back an outdated copy of the record could undo the other thread's
  // latest write.
  std::thread a([] {
    for (int i = 1; i <= kRounds; ++i) SetEmptyBinCount("Robot A", i);
  });
  std::thread b([] {
    for (int i = 1; i <= kRounds; ++i) SetBusyCount("Robot A", static_cast<uint32_t>(i));
  });
  // Both threads must end before the record is read, or the last rounds could be missing.
  // Destroying a thread that was not joined would also terminate the program.
  a.join();
  b.join();
  const RobotContext c = Context("Robot A");
  EXPECT_EQ(c.dwEmptyBinCount, kRounds);
  // Only the low byte is kept: 20000 is 78 * 256 + 32, so 32 is expected.
  EXPECT_EQ(c.bBusyCount, kRounds & 0xFF);
}

}  // namespace
}  // namespace discrobot
