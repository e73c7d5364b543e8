#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "port/ports.h"
#include "protocol/status.h"
#include "registry/registry.h"
#include "testing/sim_library_fixture.h"

namespace discrobot {
namespace {

using testing::SimFault;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class StatusQueryTest : public testing::OneRobotTest {
 protected:
  // Defaults to an ordinary query of the registered robot, so a test spells out just what differs.
  uint32_t Query(RoboStatus *status, uint32_t probe = 0, const char *name = kRobot) {
    return QueryRobotStatus(name, status, probe);
  }
};

TEST_F(StatusQueryTest, ValidReplyIsCopiedUnchangedOnTheFirstAttempt) {
  uint8_t expected[90];
  ASSERT_EQ(discrobot_sim_status_record(sim_, kRobot, expected), DISCROBOT_SIM_OK);
  RoboStatus status{};
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Query(&status), 1u);
  EXPECT_EQ(time_.Elapsed(), start);
  EXPECT_EQ(std::memcmp(status.raw, expected, 90), 0);
  EXPECT_EQ(status.StartByte(), kStartOfRecord);
  EXPECT_EQ(status.EndByte(), kEndOfRecord);
  EXPECT_EQ(status.State(), StateLetter::kIdle);
  EXPECT_THAT(TakeLog(), IsEmpty());
}

// Each way an exchange can fail, three times in a row: the answer, the
// lines and the two 20 ms pauses between the attempts. A reply of any size
// or form is an answer; only an exchange that got none (the printer not
// opened, the request not written, the value not read) is no reply.
TEST_F(StatusQueryTest, FailedExchangesLogAsTheyShould) {
  struct Case {
    const char *what;
    discrobot_sim_fault fault;
    std::vector<std::string> lines;
    StatusReply reply = StatusReply::kAnswered;
  };
  const std::string open_line = "1|OpenPrinter (Robot One) Error! (5)";
  const std::string set_line = "1|SetPrinterData() Error!";
  const std::string get_line = "1|GetPrinterData() Error!";
  const std::string checksum_line = "2|WARNING: CHECKSUM ERROR!! TRY AGAIN.";
  const std::vector<Case> cases = {
      {"printer cannot be opened", SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5),
       {open_line, open_line, open_line}, StatusReply::kNoReply},
      {"request cannot be written",
       SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_SET_PRINTER_DATA, 31),
       {set_line, get_line, "3|Wrong number of status bytes: 0", set_line, get_line, set_line,
        get_line}, StatusReply::kNoReply},
      {"reply cannot be read",
       SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 31),
       {get_line, "3|Wrong number of status bytes: 0", get_line, get_line}, StatusReply::kNoReply},
      {"reply longer than the record", SimFault(DISCROBOT_SIM_FAULT_REPLY_SIZE, 0, 120),
       {get_line, "3|Wrong number of status bytes: 120", get_line, get_line}, StatusReply::kNoReply},
      {"reply of another size", SimFault(DISCROBOT_SIM_FAULT_REPLY_SIZE, 0, 60),
       {"3|Wrong number of status bytes: 60"}},
      {"checksum wrong", SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM),
       {checksum_line, checksum_line, checksum_line}},
      {"wrong start byte", SimFault(DISCROBOT_SIM_FAULT_BAD_START), {}},
      {"wrong end byte", SimFault(DISCROBOT_SIM_FAULT_BAD_END), {}},
      {"unknown state letter", SimFault(DISCROBOT_SIM_FAULT_BAD_STATE, 0, 'X'), {}},
  };
  for (const Case &c : cases) {
    discrobot_sim_clear_faults(sim_);
    AddFault(kRobot, c.fault);
    RoboStatus status{};
    const uint64_t start = time_.Elapsed();
    EXPECT_EQ(ExchangeRobotStatus(kRobot, &status, 0), c.reply) << c.what;
    EXPECT_EQ(time_.Elapsed() - start, 40u) << c.what;
    EXPECT_THAT(TakeLog(), ElementsAreArray(c.lines)) << c.what;
    EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u) << c.what;
  }
}

TEST_F(StatusQueryTest, NothingCopiedLeavesBusyInTheRecord) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_OPEN_PRINTER, 5));
  RoboStatus status{};
  status.raw[70] = 'I';
  EXPECT_EQ(Query(&status), 0u);
  EXPECT_EQ(status.State(), StateLetter::kBusy);
}

TEST_F(StatusQueryTest, AFailureThatPassesIsRetried) {
  // The fault hits two exchanges and then ends, so the third and last attempt succeeds. One more
  // bad reply would turn the answer into 0.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM, 0, 0, 2));
  RoboStatus status{};
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Query(&status), 1u);
  EXPECT_EQ(time_.Elapsed() - start, 40u);
  EXPECT_THAT(TakeLog(), ElementsAre("2|WARNING: CHECKSUM ERROR!! TRY AGAIN.",
                                     "2|WARNING: CHECKSUM ERROR!! TRY AGAIN."));
}

TEST_F(StatusQueryTest, UnknownRobotIsNotAskedAtAll) {
  discrobot_sim_clear_trace(sim_);
  RoboStatus status{};
  EXPECT_EQ(Query(&status, 0, "Robot Two"), 0u);
  EXPECT_EQ(status.State(), StateLetter::kBusy);
  EXPECT_EQ(discrobot_sim_trace_count(sim_), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("1|Unable to get robot context for Robot Two"));
}

// Discovery relies on this mode, since a printer it is still examining has no context yet. A probe
// makes the same three attempts as an ordinary query, hence the 40 ms, but a wrong checksum that
// would log three warnings stays silent.
TEST_F(StatusQueryTest, ProbingNeedsNoContextAndLogsNothing) {
  discrobot_sim_add_printer(sim_, "Office", "Office Laser 5");
  RoboStatus status{};
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Query(&status, 1, "Office"), 0u);  // the driver does not know the value
  EXPECT_EQ(time_.Elapsed() - start, 40u);
  EXPECT_EQ(Query(&status, 1, "Robot One"), 1u);
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM));
  EXPECT_EQ(Query(&status, 1, "Robot One"), 0u);
  EXPECT_THAT(TakeLog(), IsEmpty());
}

// "No Status...Printing" is written when more than 20,000 ms have passed
// since the last one-byte reply, counted from 0 at load: so not for a run
// that starts within 20 s of the tick counter's start. The tick lives for the
// process, and ctest runs each test in one of its own; no other test of this
// suite has one-byte replies.
TEST_F(StatusQueryTest, OneByteRepliesFollowTheTwentySecondRule) {
  const uint32_t start_tick = port::TickMs();
  // Guards the precondition: with a later start the very first one-byte reply would already be
  // more than 20,000 ms from 0 and would log the line.
  ASSERT_LT(start_tick, 20000u);
  discrobot_sim_fault one_byte = SimFault(DISCROBOT_SIM_FAULT_ONE_BYTE);
  // The fault is bound to a time window that opens now. The test uses about 713,000 ms of the
  // 800,000, so each query below meets it.
  one_byte.at_ms = static_cast<uint32_t>(discrobot_sim_elapsed(sim_));
  one_byte.duration_ms = 800000;  // the polls below, their retries and the pauses
  AddFault(kRobot, one_byte);
  RoboStatus status{};
  // Every 500 ms for ten minutes, the first within 20 s of tick 0: never.
  for (int i = 0; i < 1200; ++i) {
    EXPECT_EQ(Query(&status), 0u);
    time_.Sleep(500);
  }
  EXPECT_THAT(TakeLog(), IsEmpty());
  // Each query spends 40 ms in its pauses after its first attempt, the one
  // that counts. Exactly 20,000 ms after the last one: still nothing.
  time_.Sleep(20000 - 500 - 40);
  // The previous query's first attempt lies 40 + 500 + 19,460 = 20,000 ms back. The limit itself
  // does not count as exceeded.
  EXPECT_EQ(Query(&status), 0u);
  EXPECT_THAT(TakeLog(), IsEmpty());
  // 20,001 ms: written, once for the run that follows.
  time_.Sleep(20001 - 40);
  EXPECT_EQ(Query(&status), 0u);
  time_.Sleep(500);
  // Just 540 ms after the query that logged, so it adds nothing and the line stays single.
  EXPECT_EQ(Query(&status), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|No Status...Printing"));
  // After a pause of 25 s: written again.
  time_.Sleep(25000);
  // The gap is 40 + 25,000 = 25,040 ms. The earlier message does not suppress this one, because
  // each long gap is judged anew.
  EXPECT_EQ(Query(&status), 0u);
  EXPECT_THAT(TakeLog(), ElementsAre("3|No Status...Printing"));
}

// An older robot's 77-byte reply reaches every caller in the 90-byte layout.
class OldFirmwareTest : public testing::SimTest {
 protected:
  static constexpr const char *kRobot = "Robot One";
  // The base class has to set up the simulator before a robot can be added, and discovery must run
  // before the tests, since an ordinary query needs the robot in the registry. Finding it also
  // shows that a probe accepts the short reply.
  void SetUp() override {
    SimTest::SetUp();
    AddRobot(kRobot, DISCROBOT_SIM_MODEL_QUILLON,
             [](discrobot_sim_robot_config &c) { c.firmware_form = 77; });
    ASSERT_THAT(Discover(), ElementsAre(kRobot));
  }
};

TEST_F(OldFirmwareTest, ShortRecordIsWidenedAndValid) {
  uint8_t full[90];
  ASSERT_EQ(discrobot_sim_status_record(sim_, kRobot, full), DISCROBOT_SIM_OK);
  RoboStatus status{};
  ASSERT_TRUE(QueryRobotStatus(kRobot, &status, 0));
  for (int i = 0; i < 90; ++i) {
    const bool zeroed = (i >= 41 && i <= 46) || i == 73 || (i >= 82 && i <= 87);
    if (zeroed) {
      EXPECT_EQ(status.raw[i], 0) << "byte " << i;
    } else if (i != 88) {
      EXPECT_EQ(status.raw[i], full[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(status.Checksum(), StatusChecksum(status));
}

TEST(StatusRecord, ConversionOfTheOlderForm) {
  uint8_t reply[77];
  // Gives each byte a different value, 100 to 176, so that a shift by one position cannot go
  // unnoticed.
  for (int i = 0; i < 77; ++i) reply[i] = static_cast<uint8_t>(100 + i);
  RoboStatus status{};
  // Fills the record with a non-zero pattern first. The gaps then read zero only if the conversion
  // writes them.
  std::memset(status.raw, 0xEE, sizeof status.raw);
  ConvertOldStatus(reply, &status);
  // The shift grows with each gap: bytes up to 40 stay, 41 to 66 move up by 6, and 67 to 74 by 7.
  // The last two bytes go to the fixed places 88 and 89.
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(status.raw[i], reply[i]) << i;
  for (int i = 41; i <= 66; ++i) EXPECT_EQ(status.raw[i + 6], reply[i]) << i;
  for (int i = 67; i <= 74; ++i) EXPECT_EQ(status.raw[i + 7], reply[i]) << i;
  EXPECT_EQ(status.raw[88], reply[75]);
  EXPECT_EQ(status.raw[89], reply[76]);
  for (int i : {41, 42, 43, 44, 45, 46, 73, 82, 83, 84, 85, 86, 87}) EXPECT_EQ(status.raw[i], 0) << i;
  // A 77-byte reply whose state letter (its byte 64) is 'B' lands at 70.
  EXPECT_EQ(status.raw[70], reply[64]);
}

TEST(StatusRecord, CountersAreBigEndian) {
  RoboStatus status{};
  status.raw[37] = 0;
  status.raw[38] = 0;
  status.raw[39] = 1;
  status.raw[40] = 2;
  // 1 * 256 + 2 = 258. Read in the opposite order, the same four bytes would give a much larger
  // number.
  EXPECT_EQ(status.dwCounter5(), 258u);
}

// The host's raw view of the record.
class RawStatusTest : public StatusQueryTest {};

TEST_F(RawStatusTest, FieldsAreTakenFromTheRecord) {
  // Edits the simulator's reply on its way to the query, so the values pass through the normal
  // checks. Replies of another size are left alone because the offsets apply to the 90-byte
  // layout.
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    r[3] = 7;
    r[46] = 40;   // level 1
    r[45] = 41;   // level 2
    r[37] = 0, r[38] = 0, r[39] = 1, r[40] = 2;
    r[41] = 0xDE, r[42] = 0xAD, r[43] = 0xBE, r[44] = 0xEF;
    r[47] = 47, r[48] = 48, r[71] = 'D', r[72] = 'O', r[73] = 73;
    // Must come after the edits. With the old checksum the record would be turned down on all
    // three attempts.
    testing::ReplyRewriter::FixChecksum(r);
  });
  RobotStatus2Record record{};
  EXPECT_EQ(Robot_GetRobotStatus2(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwStatus3, 7u);
  EXPECT_EQ(record.dwLevel1, 40u);
  // The record carries 41 here, yet the host is given a constant 255, as in the three fixed
  // fields. Level 1 is passed through.
  EXPECT_EQ(record.dwLevel2, 255u);
  EXPECT_EQ(record.dwFixed1, 255u);
  EXPECT_EQ(record.dwFixed2, 255u);
  EXPECT_EQ(record.dwFixed3, 255u);
  EXPECT_EQ(record.dwCounter5, 258u);
  // The top bit is set, so this also shows that the counter is handled as unsigned over its full
  // 32 bits.
  EXPECT_EQ(record.dwCounter6, 0xDEADBEEFu);
  EXPECT_EQ(record.dwStatus47, 47u);
  EXPECT_EQ(record.dwStatus48, 48u);
  EXPECT_EQ(record.dwPrinterTray, static_cast<uint32_t>('D'));
  EXPECT_EQ(record.dwStatus72, static_cast<uint32_t>('O'));
  EXPECT_EQ(record.dwStatus73, 73u);
  EXPECT_THAT(TakeLog(), ElementsAre("5|Robot_GetRobotStatus2(Robot One, ...)",
                                     "5|Robot_GetRobotStatus2 returning 0)"));
}

TEST_F(RawStatusTest, NoStatusLeavesTheHostsRecordUntouched) {
  RobotStatus2Record record;
  // A pattern over the whole structure reveals even a single field written on failure, and
  // clearing the record would be caught as well.
  std::memset(&record, 0xAB, sizeof record);
  RobotStatus2Record before = record;
  EXPECT_EQ(Robot_GetRobotStatus2("Robot Two", &record), RES_STATUS_UNAVAILABLE);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  EXPECT_THAT(TakeLog(), ElementsAre("5|Robot_GetRobotStatus2(Robot Two, ...)",
                                     "1|Unable to get robot context for Robot Two",
                                     "5|Robot_GetRobotStatus2 returning 528)"));

  // Here the robot is known and replies, but no attempt yields a valid record. The host's
  // structure must stay as it was in this case too.
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_BAD_CHECKSUM));
  EXPECT_EQ(Robot_GetRobotStatus2(kRobot, &record), RES_STATUS_UNAVAILABLE);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // The two null arguments give different results: a missing record is a general error, while a
  // missing name is treated like a robot without a status.
  EXPECT_EQ(Robot_GetRobotStatus2(kRobot, nullptr), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_GetRobotStatus2(nullptr, &record), RES_STATUS_UNAVAILABLE);
}

}  // namespace
}  // namespace discrobot
