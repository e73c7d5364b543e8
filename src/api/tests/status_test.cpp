/*
 * Calls the library's status, info and option functions against a simulated robot and compares the
 * result code, the bytes left in the host's record and the state kept in the robot's context.
 * Tests choose what the library sees either by rewriting the 90-byte status reply on its way in or
 * by changing the simulator's power, cover and faults. Records are prefilled with a byte pattern,
 * so that a field the call must leave alone can be asserted too. Log lines, jobs and operator
 * notices are collected and compared where they matter. The application ID and the notice port are
 * process-wide settings, which the fixture puts back after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/sync.h"
#include "discrobot/robot.h"
#include "protocol/commands.h"
#include "protocol/writer.h"
#include "registry/registry.h"
#include "testing/context_access.h"
#include "testing/sim_library_fixture.h"

namespace discrobot {
namespace {

using testing::ReplyRewriter;
using testing::SimFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Four bytes of the 0xEE fill made by Untouched(), read as one uint32_t. A field that equals this
// was not written by the call.
constexpr uint32_t kUntouched = 0xEEEEEEEE;

// The operator notice, caught instead of shown.
class NoticeCatcher {
 public:
  NoticeCatcher() {
    discrobot_notice_port port{};
    port.version = DISCROBOT_NOTICE_PORT_VERSION;
    // The port keeps the address of this object, so a catcher must not be copied or moved while it
    // is registered.
    port.user = this;
    // The lambda captures nothing and so can serve as a plain function pointer; the catcher comes
    // back through `user`. Caption and text are joined with a bar, as in "NOTE|The unit's
    // cover...".
    port.show = [](void *user, const char *caption, const char *text) {
      static_cast<NoticeCatcher *>(user)->shown.push_back(std::string(caption) + "|" + text);
    };
    discrobot_set_notice_port(&port);
  }
  // Unregisters before `shown` is destroyed; a later notice would otherwise be pushed into a dead
  // vector.
  ~NoticeCatcher() { discrobot_set_notice_port(nullptr); }
  std::vector<std::string> shown;
};

// Shared base of the status, info and option tests. It reads and edits the stored context
// directly, which lets a test begin from a state that would be slow or impossible to reach through
// the calls alone.
class StatusTest : public testing::OneRobotTest {
 protected:
  RobotContext Context(const char *name = kRobot) { return testing::ContextOf(name); }
  template <class Change>
  void ChangeContext(Change change, const char *name = kRobot) {
    testing::ChangeContextOf(name, change);
  }
  // Puts the robot into a given state without going through the library. The error flags are
  // zeroed as well, so that flags found after a call were stored by that call and are not left
  // from an earlier table row.
  void SetStored(uint32_t state, uint32_t error) {
    ChangeContext([&](RobotContext &c) {
      c.dwSystemState = state;
      c.dwSystemError = error;
      c.bLastErrorFlags = 0;
    });
  }
  // Every reply from now on reports these bytes; counts the replies.
  void Report(uint8_t state, uint8_t flags, uint8_t cartridge = 0) {
    // The values are captured by copy because the rewriter runs on later replies, after Report()
    // has returned.
    RewriteReplies([this, state, flags, cartridge](const char *, uint8_t *r, uint32_t size) {
      ++replies_;
      // Replies of another length are counted but passed on unchanged; the offsets below hold only
      // for the 90-byte status.
      if (size != 90) return;
      r[70] = state;
      r[69] = flags;
      r[4] = cartridge;
      // Must come after the last changed byte, since the checksum has to match the altered reply.
      ReplyRewriter::FixChecksum(r);
    });
  }
  // Fills the whole record, padding included, with 0xEE, so that each uint32_t field starts as
  // kUntouched.
  static RobotStatusRecord Untouched() {
    RobotStatusRecord r;
    std::memset(&r, 0xEE, sizeof r);
    return r;
  }

  // Resetting here also covers tests that a failed ASSERT_ ends before their own reset. Otherwise
  // the next test would run as application 1000, with its extra jobs and notices.
  void TearDown() override {
    Robot_SetApplicationID(0);  // it outlives the library
    OneRobotTest::TearDown();
  }

  // Raised in the reply callback and read by the test body; a test that compares it sets it to 0
  // first.
  std::atomic<int> replies_{0};
  // Present in each test of this fixture and of those derived from it, so a test can also assert
  // that no notice came.
  NoticeCatcher notices_;
};

TEST_F(StatusTest, UnknownRobotOrNoRecordWritesNothing) {
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus("Nobody", &record), RES_INVALID_ROBOT);
  EXPECT_EQ(record.dwSystemState, kUntouched);
  EXPECT_EQ(record.dwFixedValue2, kUntouched);
  // ElementsAre fixes the order too: the entry line, the failed context lookup, then the call's
  // own error.
  EXPECT_THAT(TakeLog(), ElementsAre("5|Robot_GetRobotStatus(Nobody, ...)",
                                     "1|Unable to get robot context for Nobody",
                                     "1|GetRobotStatus: failed to get context from Nobody"));
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, nullptr), RES_GENERAL_ERROR);
  // A null name is treated as an unknown robot, and the record is still left alone.
  EXPECT_EQ(Robot_GetRobotStatus(nullptr, &record), RES_INVALID_ROBOT);
  EXPECT_EQ(record.dwSystemState, kUntouched);
}

// An idle robot's reported error becomes its stored state and error, by
// the first matching row.
TEST_F(StatusTest, IdleRobotTakesTheErrorItReports) {
  struct Case {
    uint8_t state;
    uint8_t flags;
    uint8_t cartridge;
    uint32_t error;  // SYSERR_NONE: stays idle
  };
  // Overlapping flags show the precedence. 'C' wins over all flags; 0x24 is a disc out although
  // 0x04 and 0x20 alone mean not picked; 0x12 is a cartridge code error where 0x10 alone reports
  // an empty cartridge. For the cartridge byte, the top bit of 0x81 does not matter, and 9 ends at
  // cartridge 3 just as 3 does. State 'B' without flags is no error.
  const Case cases[] = {
      {'C', 0x00, 0, SYSERR_COVER_OPEN},
      {'C', 0x24, 0, SYSERR_COVER_OPEN},
      {'I', 0x24, 0, SYSERR_DISC_OUT},
      {'I', 0x28, 0, SYSERR_DROPPED_DISC},
      {'I', 0x20, 0, SYSERR_NOT_PICKED},
      {'I', 0x04, 0, SYSERR_NOT_PICKED},
      {'I', 0x06, 0, SYSERR_NOT_PICKED},
      {'I', 0x12, 0, SYSERR_CARTRIDGE_CODE},
      {'I', 0x10, 0x81, SYSERR_CARTRIDGE1_EMPTY},
      {'I', 0x10, 0x02, SYSERR_CARTRIDGE2_EMPTY},
      {'I', 0x10, 0x03, SYSERR_CARTRIDGE3_EMPTY},
      {'I', 0x10, 0x09, SYSERR_CARTRIDGE3_EMPTY},
      {'I', 0x48, 0, SYSERR_ARM_MOVE},
      {'I', 0x88, 0, SYSERR_PRINTER_COMMUNICATION},
      {'I', 0x81, 0, SYSERR_CARRIER_MOVEMENT},
      {'I', 0x01, 0, SYSERR_TRAY_MOVEMENT},
      {'B', 0x04, 0, SYSERR_NOT_PICKED},
      {'I', 0x00, 0, SYSERR_NONE},
      {'B', 0x00, 0, SYSERR_NONE},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(1, static_cast<char>(c.state)) + " flags " +
                             std::to_string(c.flags) + " cartridge " + std::to_string(c.cartridge);
    // Needed in each round: the row before may have left the robot in error, and a call on a robot
    // in error clears or keeps that error instead of mapping a new one.
    SetStored(SYSSTATE_IDLE, SYSERR_NONE);
    Report(c.state, c.flags, c.cartridge);
    RobotStatusRecord record = Untouched();
    EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS) << what;
    const uint32_t state = c.error == SYSERR_NONE ? SYSSTATE_IDLE : SYSSTATE_ERROR;
    EXPECT_EQ(record.dwSystemState, state) << what;
    EXPECT_EQ(record.dwSystemError, c.error) << what;
    EXPECT_EQ(record.dwFixedValue1, 400000000u) << what;
    EXPECT_EQ(record.dwFixedValue2, 310000000u) << what;
    // Read again after the call, because the record and the stored context must agree.
    const RobotContext context = Context();
    EXPECT_EQ(context.dwSystemState, state) << what;
    EXPECT_EQ(context.dwSystemError, c.error) << what;
    // The raw flags are kept only together with an error. For 'C' with flags 0x00 the stored value
    // is 0 even though an error was set.
    EXPECT_EQ(context.bLastErrorFlags, c.error == SYSERR_NONE ? 0 : c.flags) << what;
  }
}

TEST_F(StatusTest, OpenCoverLeavesTheRobotInError) {
  // Uses the simulator's own cover instead of rewritten bytes, so the whole way from the device to
  // the stored error is exercised.
  discrobot_sim_set_cover(sim_, kRobot, 1);
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(record.dwSystemError, SYSERR_COVER_OPEN);
  EXPECT_FALSE(IsRobotIdle(kRobot));  // every movement operation now refuses
}

TEST_F(StatusTest, CountersAreTheLargestOfThreeAndTheFourth) {
  struct Case {
    uint32_t counters[4];
    uint32_t largest;
  };
  // In the first row the fourth counter, 0x01020304, exceeds 9 but the maximum stays 9, so it
  // takes no part in the comparison. 0xFFFFFFFF stands in each of the three compared places in
  // turn; a signed comparison would read it as -1 and lose it.
  const Case cases[] = {
      {{5, 9, 7, 0x01020304}, 9},
      {{0xFFFFFFFF, 9, 7, 0}, 0xFFFFFFFF},
      {{5, 0xFFFFFFFF, 7, 0}, 0xFFFFFFFF},
      {{5, 9, 0xFFFFFFFF, 12}, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    RewriteReplies([&c](const char *, uint8_t *r, uint32_t size) {
      if (size != 90) return;
      for (int i = 0; i < 4; ++i) {
        // Counters are big-endian and start at byte 5. For i = 3 the offset is 5 + 12 = 17, so
        // 0x01020304 is stored as 01 02 03 04 in bytes 17 to 20.
        for (int b = 0; b < 4; ++b) r[5 + 4 * i + b] = static_cast<uint8_t>(c.counters[i] >> (24 - 8 * b));
      }
      ReplyRewriter::FixChecksum(r);
    });
    RobotStatusRecord record = Untouched();
    EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
    EXPECT_EQ(record.dwCounterMax, c.largest);
    EXPECT_EQ(record.dwCounter4, c.counters[3]);
  }
}

// Where no status is read, only state and error are written and the rest
// keeps what the host put there.
TEST_F(StatusTest, OnlyStateAndErrorWithoutAStatus) {
  // `state` and `error` are both what is stored before the call and what must come out of it, in
  // the record and in the context.
  struct Case {
    const char *what;
    uint32_t state;
    uint32_t error;
    bool own_job;
    bool answers;
    bool asks;  // whether a status is asked for at all
  };
  const Case cases[] = {
      {"own job running", SYSSTATE_BUSY, SYSERR_NONE, true, true, false},
      {"busy without a job", SYSSTATE_BUSY, SYSERR_NONE, false, true, false},
      {"no context error", SYSSTATE_ERROR, SYSERR_NO_CONTEXT, false, true, false},
      {"host's error 13", SYSSTATE_ERROR, 13, false, true, false},
      {"command not sent", SYSSTATE_ERROR, SYSERR_COMMAND_NOT_SENT, false, true, false},
      {"queue full", SYSSTATE_ERROR, SYSERR_QUEUE_FULL, false, true, false},
      {"status lost", SYSSTATE_ERROR, SYSERR_STATUS_LOST, false, true, false},
      {"command not taken", SYSSTATE_ERROR, SYSERR_COMMAND_NOT_TAKEN, false, true, false},
      {"idle robot not answering", SYSSTATE_IDLE, SYSERR_NONE, false, false, true},
      {"error robot not answering", SYSSTATE_ERROR, SYSERR_COVER_OPEN, false, false, true},
  };
  Report('I', 0x00);  // would clear any error and map to nothing
  for (const Case &c : cases) {
    ChangeContext([&](RobotContext &context) {
      context.dwSystemState = c.state;
      context.dwSystemError = c.error;
      context.fJobRunning = c.own_job ? 1 : 0;
    });
    // A robot without power is still asked but gives no reply, which separates the last two rows
    // from those where no query is made.
    discrobot_sim_set_power(sim_, kRobot, c.answers ? 1 : 0);
    replies_ = 0;
    // Cleared just before the call, so that the trace count below covers this call's traffic
    // alone.
    discrobot_sim_clear_trace(sim_);
    RobotStatusRecord record = Untouched();
    EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS) << c.what;
    EXPECT_EQ(record.dwSystemState, c.state) << c.what;
    EXPECT_EQ(record.dwSystemError, c.error) << c.what;
    EXPECT_EQ(record.dwCounterMax, kUntouched) << c.what;
    EXPECT_EQ(record.dwCounter4, kUntouched) << c.what;
    EXPECT_EQ(record.dwFixedValue1, kUntouched) << c.what;
    EXPECT_EQ(record.dwFixedValue2, kUntouched) << c.what;
    EXPECT_EQ(Context().dwSystemState, c.state) << c.what;
    EXPECT_EQ(Context().dwSystemError, c.error) << c.what;
    // The trace is used rather than the reply counter, because a robot that is switched off
    // produces traffic but no reply.
    EXPECT_EQ(discrobot_sim_trace_count(sim_) > 0, c.asks) << c.what;
  }
  ChangeContext([](RobotContext &context) { context.fJobRunning = 0; });
}

// An idle robot, and one in an error the status may clear, have their
// status read and the four values filled whether or not their own job runs;
// only the return to idle waits for the job to end (the job clears the
// error itself once the robot reports none).
TEST_F(StatusTest, TheStatusIsReadWhateverTheRobotsOwnJob) {
  struct Case {
    const char *what;
    uint32_t state, error;  // stored before the call
    bool own_job;
    uint8_t flags;          // the robot reports 'I' with these
    uint32_t after_state, after_error;  // in the record and in the context
  };
  // The first two rows differ only in `own_job`: the same clean report returns the robot to idle
  // when no job runs and leaves the error when one does. The fourth row shows that a running job
  // does not stop an idle robot from taking a new error.
  const Case cases[] = {
      {"error cleared, own job running", SYSSTATE_ERROR, SYSERR_COVER_OPEN, true, 0x00,
       SYSSTATE_ERROR, SYSERR_COVER_OPEN},
      {"error cleared, no job", SYSSTATE_ERROR, SYSERR_COVER_OPEN, false, 0x00, SYSSTATE_IDLE,
       SYSERR_NONE},
      {"error remains, own job running", SYSSTATE_ERROR, SYSERR_NOT_PICKED, true, 0x04,
       SYSSTATE_ERROR, SYSERR_NOT_PICKED},
      {"idle while its job runs, robot in error", SYSSTATE_IDLE, SYSERR_NONE, true, 0x04,
       SYSSTATE_ERROR, SYSERR_NOT_PICKED},
      {"idle while its job runs, robot well", SYSSTATE_IDLE, SYSERR_NONE, true, 0x00, SYSSTATE_IDLE,
       SYSERR_NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Report('I', c.flags);
    ChangeContext([&](RobotContext &context) {
      context.dwSystemState = c.state;
      context.dwSystemError = c.error;
      context.fJobRunning = c.own_job ? 1 : 0;
    });
    replies_ = 0;
    // Drops earlier lines, so that the count at the end of the round belongs to this call.
    TakeLog();
    RobotStatusRecord record = Untouched();
    EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
    // One call makes exactly one status query, with or without a running job.
    EXPECT_EQ(replies_, 1);
    EXPECT_EQ(record.dwSystemState, c.after_state);
    EXPECT_EQ(record.dwSystemError, c.after_error);
    // The simulated counters are 0, so a 0 here instead of kUntouched shows that the field was
    // filled.
    EXPECT_EQ(record.dwCounterMax, 0u);
    EXPECT_EQ(record.dwFixedValue1, 400000000u);
    EXPECT_EQ(record.dwFixedValue2, 310000000u);
    EXPECT_EQ(Context().dwSystemState, c.after_state);
    EXPECT_EQ(Context().dwSystemError, c.after_error);
    // The log line belongs to the change from error to idle; a robot that was idle already writes
    // none.
    const bool to_idle = c.state == SYSSTATE_ERROR && c.after_state == SYSSTATE_IDLE;
    const auto log = TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "3|Robot_GetRobotStatus setting the system state to idle."),
              to_idle ? 1 : 0);
  }
  // The last row leaves the flag set, so it is dropped before teardown.
  ChangeContext([](RobotContext &context) { context.fJobRunning = 0; });
}

TEST_F(StatusTest, ClearedErrorReturnsTheRobotToIdle) {
  Report('I', 0x00);
  SetStored(SYSSTATE_ERROR, SYSERR_COVER_OPEN);
  TakeLog();
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(record.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(record.dwFixedValue1, 400000000u);
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context().dwSystemError, SYSERR_NONE);
  // The list is complete: the query itself adds no line between these two.
  EXPECT_THAT(TakeLog(), ElementsAre("5|Robot_GetRobotStatus(Robot One, ...)",
                                     "3|Robot_GetRobotStatus setting the system state to idle."));
}

// The status is read without the registry lock: what the host stores
// meanwhile (here its own error 13, which only it clears) is not
// overwritten by a fix-up drawn from the state read before the query.
TEST_F(StatusTest, AFixUpDoesNotOverwriteWhatWasStoredDuringTheQuery) {
  SetStored(SYSSTATE_ERROR, SYSERR_COVER_OPEN);
  // The callback runs after the library has read the stored state and before it applies its
  // fix-up, so the overlap happens on every run and needs no second thread.
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    r[70] = 'I';
    r[69] = 0x00;
    ReplyRewriter::FixChecksum(r);
    // Another host thread, while the robot answers.
    testing::ChangeContextOf(kRobot, [](RobotContext &c) { c.dwSystemError = 13; });
  });
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  // The clean reply would have turned the old cover error into idle. Because the stored error has
  // changed to 13 meanwhile, that fix-up has to be dropped.
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(Context().dwSystemError, 13u);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(record.dwSystemError, SYSERR_COVER_OPEN);  // as it was when the call began
}

// Another robot's job does not keep this one in its error.
TEST_F(StatusTest, AnotherRobotsJobDoesNotHoldTheFixUp) {
  Report('I', 0x00);
  SetStored(SYSSTATE_ERROR, SYSERR_COVER_OPEN);
  // Marks a worker as running while this robot's own fJobRunning stays 0. The calls must be
  // paired; only EXPECT_ checks may stand between them, since a failing ASSERT_ would skip
  // WorkerEnded().
  core::WorkerStarting();
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  core::WorkerEnded();
  EXPECT_EQ(record.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE);
}

TEST_F(StatusTest, ErrorThatRemainsStaysStored) {
  Report('I', 0x04);
  // The stored error is the one that flag 0x04 maps to, so the report confirms it instead of
  // clearing it.
  SetStored(SYSSTATE_ERROR, SYSERR_NOT_PICKED);
  RobotStatusRecord record = Untouched();
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &record), RES_SUCCESS);
  EXPECT_EQ(record.dwSystemState, SYSSTATE_ERROR);
  EXPECT_EQ(record.dwSystemError, SYSERR_NOT_PICKED);
  EXPECT_EQ(record.dwFixedValue2, 310000000u);  // counters are filled all the same
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_ERROR);
}

// ---- Robot_GetRobotInfo ------------------------------------------------------

class InfoTest : public StatusTest {
 protected:
  struct Records {
    RobotInfoRecord info;
    DriverFileRecord file;
  };
  // Both records are filled with 0xAB in full, including the reserved fields that the call must
  // not touch.
  static Records Filled() {
    Records r;
    std::memset(&r.info, 0xAB, sizeof r.info);
    std::memset(&r.file, 0xAB, sizeof r.file);
    return r;
  }
  // Checks byte by byte that the fill is intact; a length of 0 counts as intact.
  static bool AllAB(const void *from, size_t n) {
    const auto *p = static_cast<const uint8_t *>(from);
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != 0xAB) return false;
    }
    return true;
  }
};

TEST_F(InfoTest, DescribesEachModel) {
  struct Case {
    const char *queue;
    uint32_t model;
    uint32_t model_kind;
    uint32_t capable;
    uint32_t base_model;
    const char *text;
  };
  const Case cases[] = {
      {"Old", DISCROBOT_SIM_MODEL_QUILLON, 0, 0, 1, "QUILLON    1.20"},
      {"Plus", DISCROBOT_SIM_MODEL_QUILLON_PLUS, 1, 1, 0, "QUILLON+   2.04"},
      {"Pro", DISCROBOT_SIM_MODEL_QUILLON_PRO, 4, 1, 0, "QUILLON PRO 3.1"},
      {"Tess", DISCROBOT_SIM_MODEL_TESSIVAL, 4, 1, 0, "TESSIVAL   1.07"},
  };
  for (const Case &c : cases) AddRobot(c.queue, c.model);
  Discover();
  for (const Case &c : cases) {
    Records r = Filled();
    // ASSERT_ rather than EXPECT_, because the fields compared below mean nothing after a failed
    // call.
    ASSERT_EQ(Robot_GetRobotInfo(c.queue, &r.info, &r.file), RES_SUCCESS) << c.queue;
    EXPECT_STREQ(r.info.szRobotName, c.queue);
    EXPECT_EQ(r.info.dwModelKind, c.model_kind) << c.queue;
    EXPECT_EQ(r.info.fCapability1, c.capable) << c.queue;
    EXPECT_EQ(r.info.fCapability2, c.capable) << c.queue;
    EXPECT_EQ(r.info.fCapability3, c.capable) << c.queue;
    EXPECT_EQ(r.info.fBaseModel, c.base_model) << c.queue;
    EXPECT_EQ(r.info.dwInfoConst1, 1u);
    EXPECT_EQ(r.info.dwInfoConst2, 2u);
    EXPECT_EQ(r.info.dwInfoConst3, 1u);
    EXPECT_EQ(r.info.dwInfoConst4, 1020u);
    // The texts in the table have 15 characters, so 16 bytes take in the terminating NUL.
    // Comparing strings of fixed length also looks at bytes behind a NUL, which EXPECT_STREQ would
    // not.
    EXPECT_EQ(std::string(r.info.szInfoText, 16), std::string(c.text, 16)) << c.queue;
    // Everything else keeps the host's bytes.
    EXPECT_TRUE(AllAB(&r.info.dwReserved0, 4)) << c.queue;
    EXPECT_TRUE(AllAB(&r.info.dwReserved144, 4)) << c.queue;
    EXPECT_TRUE(AllAB(r.info.bReserved156, sizeof r.info.bReserved156)) << c.queue;
    // The name is copied with its NUL and not padded: for "Tess" the first untouched byte is 4 + 1
    // = 5. The info text, in contrast, is filled up with NULs.
    const size_t name_end = std::strlen(c.queue) + 1;
    EXPECT_TRUE(AllAB(r.info.szRobotName + name_end, sizeof r.info.szRobotName - name_end));
    EXPECT_EQ(r.file.dwZero, 0u);
    EXPECT_STREQ(r.file.szDriverFile, "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Qzt2_PgL.prn");
    EXPECT_TRUE(AllAB(r.file.bReserved4, sizeof r.file.bReserved4));
  }
  EXPECT_THAT(Jobs("Pro"), IsEmpty());  // only application 1000 gets more
}

TEST_F(InfoTest, InfoTextIsCutAtItsTerminatorAndFilledWithNuls) {
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    // Copies by length, since the text holds a NUL. The 15 bytes go to 52 through 66, directly
    // before the type byte at 67.
    std::memcpy(r + 52, "AB\0DEFGHIJKLMNO", 15);
    r[67] = 'A';
    ReplyRewriter::FixChecksum(r);
  });
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  // "AB" and 14 NULs: the letters behind the NUL in the reply must not reach the host.
  EXPECT_EQ(std::string(r.info.szInfoText, 16), std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(r.info.fCapability1, 0u);  // type 'A'
}

TEST_F(InfoTest, RobotThatDoesNotAnswerClaimsNothing) {
  Robot_SetApplicationID(1000);
  discrobot_sim_set_power(sim_, kRobot, 0);
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  Robot_SetApplicationID(0);
  EXPECT_EQ(r.info.fCapability1, 0u);
  EXPECT_EQ(r.info.fCapability3, 0u);
  // The text is cleared even without a reply; the 0xAB fill does not survive.
  EXPECT_EQ(std::string(r.info.szInfoText, 16), std::string(16, '\0'));
  EXPECT_EQ(r.info.dwModelKind, 4u);  // from the context, which is known
  // Without a reply the option bits are unknown, so even application 1000 causes no option job.
  EXPECT_THAT(Jobs(kRobot), IsEmpty());
  EXPECT_THAT(notices_.shown, IsEmpty());
}

TEST_F(InfoTest, DriverFileIsLeftAloneWhenTheFolderCannotBeHad) {
  AddFault(nullptr, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_DRIVER_DIRECTORY, 5));
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  // This field is written whether or not the folder was found; only the path depends on the query.
  EXPECT_EQ(r.file.dwZero, 0u);
  EXPECT_TRUE(AllAB(r.file.szDriverFile, sizeof r.file.szDriverFile));
  // The failed query is no failure of the call and writes no line.
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_GetRobotInfo(Robot One, ...)"));
}

TEST_F(InfoTest, LongestDriverFolderEndsInsideTheRecord) {
  // 259 characters and a NUL make up MAX_PATH, 260. The appended "\3\Qzt2_PgL.prn" has 15 more, so
  // the path is 274 characters long and needs 275 bytes.
  const std::string folder(259, 'f');
  discrobot_sim_set_driver_directory(sim_, folder.c_str());
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  EXPECT_EQ(std::string(r.file.szDriverFile), folder + "\\3\\Qzt2_PgL.prn");
  // This byte lies well behind the path, so neither the copy nor any padding came this far.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&r.file)[539], 0xAB);
}

TEST_F(InfoTest, UnknownRobotOrMissingRecordWritesNothing) {
  // One pair of records serves all three calls. The parameters must be checked before anything is
  // written, or the record that was given would change when the other is null.
  Records r = Filled();
  EXPECT_EQ(Robot_GetRobotInfo("Nobody", &r.info, &r.file), RES_INVALID_ROBOT);
  EXPECT_EQ(Robot_GetRobotInfo(kRobot, nullptr, &r.file), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_GetRobotInfo(kRobot, &r.info, nullptr), RES_GENERAL_ERROR);
  EXPECT_TRUE(AllAB(&r.info, sizeof r.info));
  EXPECT_TRUE(AllAB(&r.file, sizeof r.file));
}

// Application 1000: option bit 0x02 is switched on with the other bits as
// the robot reported them; it is never written when already on.
TEST_F(InfoTest, HostThousandSwitchesOnTheInfoOption) {
  Robot_SetApplicationID(1000);
  struct Case {
    uint8_t options;
    std::vector<std::vector<uint8_t>> jobs;
  };
  // The fourth byte is the reported options with 0x02 added, so 0x01 becomes 0x03. The last byte
  // is the sum of those before it: 0x1B + 0x04 + 0x0E + 0x03 = 0x30. Where 0x02 is already set, no
  // job is expected.
  const Case cases[] = {
      {0x01, {{0x1B, 0x04, 0x0E, 0x03, 0x00, 0x00, 0x00, 0x30}}},
      {0x00, {{0x1B, 0x04, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x2F}}},
      {0x03, {}},
      {0x02, {}},
  };
  for (const Case &c : cases) {
    // The simulator keeps the jobs of earlier rows, so the count taken here marks where this row's
    // own jobs begin.
    const uint32_t before = discrobot_sim_job_count(sim_, kRobot);
    RewriteReplies([&c](const char *, uint8_t *r, uint32_t size) {
      if (size != 90) return;
      r[84] = c.options;
      ReplyRewriter::FixChecksum(r);
    });
    Records r = Filled();
    ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
    auto jobs = Jobs(kRobot);
    jobs.erase(jobs.begin(), jobs.begin() + before);
    // Converted to int so that a failure prints a number and not a control character.
    EXPECT_EQ(jobs, c.jobs) << int{c.options};
  }
  Robot_SetApplicationID(0);
  EXPECT_THAT(notices_.shown, IsEmpty());
}

TEST_F(InfoTest, HostThousandClearsAPendingError) {
  // An arm error during a move leaves the robot idle with flags 0x40.
  discrobot_sim_fault arm = SimFault(DISCROBOT_SIM_FAULT_ARM_ERROR, 0, 0, 1);
  AddFault(kRobot, arm);
  // The move is written straight to the port, so the library does not know of it and the matching
  // context error has to be stored by hand below.
  PortWrite(kRobot, MOVE_RIGHTBIN_TO_LEFTBIN.data(), 8, 0);
  time_.Sleep(5000);
  // The remaining checks only say something if the robot really holds the error by now.
  ASSERT_EQ(State(kRobot).error_flags, 0x40);
  SetStored(SYSSTATE_ERROR, SYSERR_ARM_MOVE);
  Robot_SetApplicationID(1000);
  TakeLog();
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  Robot_SetApplicationID(0);
  // The robot's own flags are gone too, so the error was cleared on the device and not merely in
  // the context.
  EXPECT_EQ(State(kRobot).error_flags, 0);
  EXPECT_EQ(Context().dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(Context().dwSystemError, SYSERR_NONE);
  const auto lines = TakeLog();
  EXPECT_THAT(lines, ::testing::Contains("3|GetRobotInfo: Robot in Error condition - try to kill error"));
  EXPECT_THAT(lines, ::testing::Contains("3|Robot_KillSystemError(Robot One, 0)"));
  // The error is cleared without the robotics reset, in line with the 0 passed to
  // Robot_KillSystemError.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains("3|KillSystemError: Resetting Robotics")));
  EXPECT_THAT(notices_.shown, IsEmpty());
}

TEST_F(InfoTest, HostThousandIsToldOfAnOpenCover) {
  discrobot_sim_set_cover(sim_, kRobot, 1);
  Records r = Filled();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  EXPECT_THAT(notices_.shown, IsEmpty());  // other hosts are not
  Robot_SetApplicationID(1000);
  TakeLog();
  ASSERT_EQ(Robot_GetRobotInfo(kRobot, &r.info, &r.file), RES_SUCCESS);
  Robot_SetApplicationID(0);
  // The accented letters are single bytes, not UTF-8. A hex escape takes in every hex digit that
  // follows, so a changed text must not put one of 0-9 or a-f directly behind it.
  const std::string text =
      "The unit's cover is open.  Please close the cover.\n\n"
      "Der Ger\xE4tedeckel ist offen, bitte schliessen.\n"
      "Le couvercle de l'appareil est ouvert. Merci de le fermer.\n"
      "La tapa est\xE1 abierta. Por favor, cierre la tapa.\n";
  // Exactly one notice in total: none from the first call, one from the call as application 1000.
  EXPECT_THAT(notices_.shown, ElementsAre("NOTE|" + text));
  EXPECT_THAT(TakeLog(), ::testing::Contains("3|GetRobotInfo: Cover open - warn user"));
}

// ---- Robot_GetRobotInfo2 and the options -------------------------------------------

TEST_F(StatusTest, Info2HoldsItsConstantsAndTwoStatusBytes) {
  RewriteReplies([](const char *, uint8_t *r, uint32_t size) {
    if (size != 90) return;
    r[51] = 0xC7;
    ReplyRewriter::FixChecksum(r);
  });
  RobotInfo2Record record;
  std::memset(&record, 0xEE, sizeof record);
  ASSERT_EQ(Robot_GetRobotInfo2(kRobot, &record), RES_SUCCESS);
  // Values not set below must be 0. Element 10 comes from reply byte 51, and 11 is a byte the
  // simulator itself reports.
  std::vector<uint32_t> expected(23, 0);
  expected[0] = 2;
  expected[1] = 1;
  expected[2] = 2;
  expected[10] = 0xC7;
  expected[11] = 'E';
  EXPECT_EQ(std::vector<uint32_t>(record.dwValue, record.dwValue + 23), expected);

  discrobot_sim_set_power(sim_, kRobot, 0);
  ASSERT_EQ(Robot_GetRobotInfo2(kRobot, &record), RES_SUCCESS);
  // The record was not refilled before this call, so these zeros prove that the old 0xC7 and 'E'
  // were overwritten. The constants stay because they do not depend on a reply.
  expected[10] = expected[11] = 0;
  EXPECT_EQ(std::vector<uint32_t>(record.dwValue, record.dwValue + 23), expected);

  std::memset(&record, 0xEE, sizeof record);
  EXPECT_EQ(Robot_GetRobotInfo2("Nobody", &record), RES_INVALID_ROBOT);
  EXPECT_EQ(record.dwValue[0], kUntouched);
  EXPECT_EQ(Robot_GetRobotInfo2(kRobot, nullptr), RES_GENERAL_ERROR);
}

TEST_F(StatusTest, KioskModeIsBitZeroOfTheOptions) {
  // 0xFFFFFFFF reads back as 1 and 0xFFFFFFFE as 0: the other bits are accepted but not kept.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 1}, {0xFFFFFFFF, 1}, {0xFFFFFFFE, 0}, {0, 0}, {3, 1}, {2, 0}};
  for (const auto &[set, read] : cases) {
    EXPECT_EQ(Robot_SetRobotOptions(kRobot, set), RES_SUCCESS);
    // Neither 0 nor 1, so a call that succeeds without writing the value is noticed.
    uint32_t options = 0xEE;
    EXPECT_EQ(Robot_GetRobotOptions(kRobot, &options), RES_SUCCESS);
    EXPECT_EQ(options, read) << set;
    EXPECT_EQ(Context().fKioskMode, read) << set;
  }
  TakeLog();
  uint32_t options = 0xEE;
  EXPECT_EQ(Robot_SetRobotOptions("Nobody", 1), RES_INVALID_ROBOT);
  EXPECT_EQ(Robot_GetRobotOptions("Nobody", &options), RES_INVALID_ROBOT);
  EXPECT_EQ(options, 0xEEu);
  EXPECT_EQ(Robot_GetRobotOptions(kRobot, nullptr), RES_GENERAL_ERROR);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_SetRobotOptions(Nobody, ...)",
                                     "1|Unable to get robot context for Nobody",
                                     "3|Robot_GetRobotOptions(Nobody, ...)",
                                     "1|Unable to get robot context for Nobody",
                                     "3|Robot_GetRobotOptions(Robot One, ...)",
                                     "1|GetRobotOptions: Error no options param"));
}

}  // namespace
}  // namespace discrobot
