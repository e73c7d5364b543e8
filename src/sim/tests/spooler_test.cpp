// The simulated spooler: handles, jobs, the status value, level-2
// information and its device mode, and spooler and reply faults.
#include <cstdio>
#include <filesystem>

#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

// Drives the simulator from two sides: as a host would, through the spooler calls in sp and the
// registry calls in rp, and as a test bench, through the discrobot_sim functions that add queues,
// plant fault rules and read back what was recorded. A typical test adds a robot, plants a rule,
// sends a frame with Send or asks for a reply with Status, then compares the caller's result with
// the simulator's own record. Rules count calls or watch a stretch of time, so the order of calls
// and waits is part of what is tested. Wait moves time by a given amount, and Settle lets the
// robot finish its work before its state is read.
TEST_F(SimTest, JobsAreRecordedWholeAndHandlesCounted) {
  AddRobot();
  ASSERT_TRUE(discrobot_sim_add_printer(sim, "Office", "LaserWriter 9") == DISCROBOT_SIM_OK);
  // Gives the job a start time other than zero, so that the start_ms check can tell a recorded
  // time from a zeroed field.
  Wait(250);
  ASSERT_TRUE(Send(wire::TwoFrameSequence()));
  ASSERT_EQ(discrobot_sim_job_count(sim, "Robot"), 1u);
  discrobot_sim_job job;
  uint8_t data[32] = {};
  ASSERT_EQ(discrobot_sim_get_job(sim, "Robot", 0, &job, data, sizeof data), DISCROBOT_SIM_OK);
  EXPECT_STREQ(job.doc_name, "Quillon Command");
  EXPECT_STREQ(job.datatype, "RAW");
  EXPECT_EQ(job.pages, 1u);
  // Two frames of 8 bytes in one document: they make one job of 16 bytes, not two jobs.
  EXPECT_EQ(job.size, 16u);
  EXPECT_EQ(job.complete, 1u);
  EXPECT_EQ(job.start_ms, 250u);
  EXPECT_EQ(0, std::memcmp(data, wire::TwoFrameSequence().data(), 16));

  // A handle left open is counted until it is closed; a bad one is refused.
  discrobot_printer_handle h = nullptr;
  ASSERT_TRUE(sp.open_printer(sp.user, "Office", &h, nullptr));
  // A count of one also shows that Send closed the handle it used for the job above; otherwise
  // this would be 2.
  EXPECT_EQ(discrobot_sim_open_handles(sim), 1u);
  EXPECT_TRUE(sp.close_printer(sp.user, h));
  EXPECT_FALSE(sp.close_printer(sp.user, h));
  EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_INVALID_HANDLE);
  EXPECT_FALSE(sp.open_printer(sp.user, "Nobody", &h, nullptr));
  EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_INVALID_PRINTER_NAME);
  EXPECT_FALSE(sp.open_printer(sp.user, nullptr, &h, nullptr));

  // A queue without a robot does not know the status value.
  uint32_t error = 0;
  EXPECT_TRUE(Status("Office", &error).empty());
  EXPECT_EQ(error, DISCROBOT_ERROR_FILE_NOT_FOUND);
}

// The table varies letter case, then length, then a trailing space, then tries the empty name.
// Only the differences in letter case may still find the queue.
TEST_F(SimTest, QueueNamesIgnoreLetterCaseOnly) {
  AddRobot("Robot");
  ASSERT_EQ(discrobot_sim_add_printer(sim, "Office", "LaserWriter 9"), DISCROBOT_SIM_OK);
  const struct {
    const char *name;
    bool found;
  } cases[] = {{"Robot", true}, {"robot", true}, {"ROBOT", true}, {"rOBOt", true},
               {"Robo", false}, {"Robots", false}, {"Robot ", false}, {"", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    discrobot_sim_robot_state st{};
    // The bench call and the spooler's open must agree on each name, so both are tried with the
    // same row.
    EXPECT_EQ(discrobot_sim_get_robot_state(sim, c.name, &st), c.found ? DISCROBOT_SIM_OK : DISCROBOT_SIM_NOT_FOUND);
    discrobot_printer_handle h = nullptr;
    EXPECT_EQ(sp.open_printer(sp.user, c.name, &h, nullptr) != 0, c.found);
    // The handle starts as null in each round, so only one opened in this round is closed.
    if (h) sp.close_printer(sp.user, h);
  }
  // A second queue of the same name in other letters is the same queue.
  EXPECT_EQ(discrobot_sim_add_printer(sim, "OFFICE", "LaserWriter 9"), DISCROBOT_SIM_EXISTS);
  // Robots and plain printers share one set of names: a printer cannot take a robot's name either.
  EXPECT_EQ(discrobot_sim_add_printer(sim, "robot", "LaserWriter 9"), DISCROBOT_SIM_EXISTS);
  EXPECT_EQ(discrobot_sim_remove_queue(sim, "oFFICE"), DISCROBOT_SIM_OK);
  EXPECT_EQ(discrobot_sim_remove_queue(sim, "Office"), DISCROBOT_SIM_NOT_FOUND);
}

// A status exchange is a write of the request followed by a read of the same value on the same
// handle. This test makes both calls by hand to control the buffer, which Status does not let a
// caller do.
TEST_F(SimTest, StatusValueNeedsRoomForTheReply) {
  AddRobot();
  discrobot_printer_handle h = nullptr;
  ASSERT_TRUE(sp.open_printer(sp.user, "Robot", &h, nullptr));
  const uint8_t request = 0;
  ASSERT_EQ(sp.set_printer_data(sp.user, h, "VELTRIX", DISCROBOT_REG_BINARY, &request, 1), 0u);
  uint8_t small[40];
  uint32_t needed = 0;
  EXPECT_EQ(sp.get_printer_data(sp.user, h, "VELTRIX", nullptr, small, sizeof small, &needed),
            DISCROBOT_ERROR_MORE_DATA);
  // The full reply size is reported, not the 40 bytes offered, so a caller can come back with
  // enough room.
  EXPECT_EQ(needed, 90u);
  // With neither a buffer nor a place for the size, the call is refused as a bad parameter, not
  // answered with MORE_DATA.
  EXPECT_EQ(sp.get_printer_data(sp.user, h, "VELTRIX", nullptr, nullptr, 0, nullptr),
            DISCROBOT_ERROR_INVALID_PARAMETER);
  sp.close_printer(sp.user, h);
}

TEST_F(SimTest, QueueThatCannotBeOpenedSixTimes) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_FAIL;
  f.op = DISCROBOT_SIM_OP_OPEN_PRINTER;
  // For a fail rule, value is the error the caller will see. Where it stays 0, as in the tests
  // further down, the caller gets GEN_FAILURE.
  f.value = DISCROBOT_ERROR_ACCESS_DENIED;
  f.count = 6;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  for (int i = 0; i < 6; ++i) {
    discrobot_printer_handle h = nullptr;
    EXPECT_FALSE(sp.open_printer(sp.user, "Robot", &h, nullptr));
    EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
  }
  // Send has to open the queue itself. This is the seventh open, and it passes because the rule
  // was used up by the sixth.
  EXPECT_TRUE(Send(Cmd(wire::CLEAR_ERROR)));
}

// The end of a document that reports failure after the spooler handed
// the job on: the robot has the command all the same, and the rule watches
// nothing but the end of a document.
TEST_F(SimTest, EndOfDocumentThatFailsAfterDelivering) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY;
  f.op = DISCROBOT_SIM_OP_WRITE_PRINTER;
  // This kind of rule takes no other operation. The refused rule also uses up no index: the counts
  // read at index 0 below belong to the rule accepted next.
  EXPECT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_INVALID);
  f.op = 0;
  f.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  EXPECT_FALSE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_GEN_FAILURE);
  // The caller was told of a failure, yet the command arrived. A host that simply sends again
  // after such an error would move a second disc.
  ASSERT_EQ(discrobot_sim_command_count(sim, "Robot"), 1u);
  discrobot_sim_job job{};
  ASSERT_EQ(discrobot_sim_get_job(sim, "Robot", 0, &job, nullptr, 0), DISCROBOT_SIM_OK);
  EXPECT_EQ(job.complete, 1u);
  uint32_t seen = 0, fired = 0;
  ASSERT_EQ(discrobot_sim_fault_counts(sim, 0, &seen, &fired), DISCROBOT_SIM_OK);
  EXPECT_EQ(seen, 1u) << "only EndDocPrinter counts";
  EXPECT_EQ(fired, 1u);
  Settle();
  EXPECT_EQ(State().discs.left_bin, 1u);
  // The count of 1 is spent, so the same command now ends its document without an error.
  EXPECT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
}

// A fail rule with no operation watches every call on its queue: from its
// step on nothing works there, a close still frees its handle, and another
// queue is untouched.
TEST_F(SimTest, FailRuleWithNoOperationFailsEveryCall) {
  AddRobot();
  AddRobot("Other");
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_FAIL;
  // The count stays 0, which sets no limit: after the two skipped calls the rule fires on every
  // further call to this queue.
  f.skip = 2;  // OpenPrinter and StartDocPrinter pass
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  EXPECT_FALSE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  // The failed start of the page kept Send from writing, so no frame reached the robot.
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 0u);
  uint32_t error = 0;
  EXPECT_TRUE(Status("Robot", &error).empty());
  EXPECT_EQ(error, DISCROBOT_ERROR_GEN_FAILURE);
  // The second robot shows that the rule is bound to its queue and not to the spooler as a whole.
  EXPECT_EQ(Status("Other").size(), 90u);
  EXPECT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN), "Other"));
  uint32_t seen = 0, fired = 0;
  ASSERT_EQ(discrobot_sim_fault_counts(sim, 0, &seen, &fired), DISCROBOT_SIM_OK);
  // The job: open, start doc, start page (failed: no write), end page, end
  // doc, close; then the open of the status exchange.
  EXPECT_EQ(seen, 7u);
  EXPECT_EQ(fired, 5u);
}

// Whether the robot carried out each command it received.
TEST_F(SimTest, CommandsCarriedOutOrNot) {
  AddRobot();
  discrobot_sim_fault stall{};
  stall.kind = DISCROBOT_SIM_FAULT_CARRIAGE_STALL;
  // Lets the first move through and stalls the second; with a count of 1, later moves are not
  // stalled by this rule.
  stall.skip = 1;
  stall.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &stall), DISCROBOT_SIM_OK);
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));  // carried out
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));  // waits, then stalls before moving
  // Neither 0 nor 1, so the check below proves that the call wrote its answer.
  uint32_t carried = 7;
  ASSERT_EQ(discrobot_sim_command_carried_out(sim, "Robot", 1, &carried), DISCROBOT_SIM_OK);
  EXPECT_EQ(carried, 0u) << "still waiting";
  // The stall has to happen before the next command is sent, because it is what raises the error
  // that command is refused for.
  Settle();
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));  // refused: an error is pending
  ASSERT_TRUE(Send(Cmd(wire::CLEAR_ERROR)));
  Settle();
  // In order of arrival: moved, stalled, refused, error cleared. A refused command is still
  // recorded, which is why there are four entries and not three.
  const uint32_t expected[] = {1, 0, 0, 1};
  ASSERT_EQ(discrobot_sim_command_count(sim, "Robot"), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(discrobot_sim_command_carried_out(sim, "Robot", i, &carried), DISCROBOT_SIM_OK);
    EXPECT_EQ(carried, expected[i]);
  }
  // Indexes run from 0 to 3 here, so 4 is the first one past the end.
  EXPECT_EQ(discrobot_sim_command_carried_out(sim, "Robot", 4, &carried), DISCROBOT_SIM_NOT_FOUND);
  EXPECT_EQ(discrobot_sim_command_carried_out(sim, "Robot", 0, nullptr), DISCROBOT_SIM_INVALID);
}

// A long run forgets what was written and what the robot did, but not
// what is under way: a document being written, a command waiting.
TEST_F(SimTest, ClearingTheHistoryKeepsWhatIsUnderWay) {
  AddRobot();
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN)));
  // Long enough for the first move to have begun and too short for it to end; the assertion on
  // busy guards this.
  Wait(100);
  ASSERT_TRUE(State().busy) << "the first command under way, the second waiting";
  discrobot_printer_handle h = nullptr;
  ASSERT_TRUE(sp.open_printer(sp.user, "Robot", &h, nullptr));
  discrobot_doc_info_1 doc{"Quillon Command", nullptr, "RAW"};
  // The document is opened before the history is cleared and written only afterwards, so the
  // clearing falls in the middle of a job.
  ASSERT_NE(sp.start_doc_printer(sp.user, h, 1, &doc), 0u);

  ASSERT_EQ(discrobot_sim_clear_history(sim), DISCROBOT_SIM_OK);
  // Both finished jobs are gone and the open document remains.
  EXPECT_EQ(discrobot_sim_job_count(sim, "Robot"), 1u);
  // The command left is the waiting one. The one already under way loses its record but still runs
  // to its end, as the disc count below shows.
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 1u);

  const wire::Frame frame = Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN);
  uint32_t written = 0;
  // The handle and its document must go on working across the clearing, with no new open or start.
  ASSERT_TRUE(sp.start_page_printer(sp.user, h));
  ASSERT_TRUE(sp.write_printer(sp.user, h, frame.data(), 8, &written));
  ASSERT_TRUE(sp.end_page_printer(sp.user, h));
  ASSERT_TRUE(sp.end_doc_printer(sp.user, h));
  sp.close_printer(sp.user, h);
  Settle();
  discrobot_sim_job job;
  // What is kept is numbered afresh: the open document was the third job and is now index 0.
  ASSERT_EQ(discrobot_sim_get_job(sim, "Robot", 0, &job, nullptr, 0), DISCROBOT_SIM_OK);
  EXPECT_EQ(job.complete, 1u);
  EXPECT_EQ(job.size, 8u);
  // The command that was waiting, plus the one written after the clearing.
  ASSERT_EQ(discrobot_sim_command_count(sim, "Robot"), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t carried = 0;
    ASSERT_EQ(discrobot_sim_command_carried_out(sim, "Robot", i, &carried), DISCROBOT_SIM_OK);
    EXPECT_EQ(carried, 1u) << i;
  }
  // All three moves took place, including the one whose record was dropped.
  EXPECT_EQ(State().discs.left_bin, 3u);
  EXPECT_EQ(discrobot_sim_clear_history(nullptr), DISCROBOT_SIM_INVALID);
}

TEST_F(SimTest, ShortWriteTakesOnlyPartOfTheFrame) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_SHORT_WRITE;
  // The number of bytes the spooler accepts, out of the 8 in a frame. Send must notice the short
  // count and report failure.
  f.value = 3;
  f.count = 1;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  EXPECT_FALSE(Send(Cmd(wire::MOVE_TO_REJECT)));
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 0u);  // 3 bytes make no frame
  EXPECT_TRUE(Send(Cmd(wire::MOVE_TO_REJECT)));
  // The three bytes of the failed job neither count as a command nor keep the next whole frame
  // from being one.
  EXPECT_EQ(discrobot_sim_command_count(sim, "Robot"), 1u);
}

// One row for ReplyFault: the rule to plant, the reply size it should lead to, and one position to
// look at. A position not below the size means there is nothing to look at, as in the OneByte row
// with size 1 and byte 1.
struct ReplyCase {
  const char *name;
  uint32_t kind;
  uint32_t value;
  size_t size;
  size_t byte;      // the byte that shows the fault
  uint8_t expected;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class ReplyFault : public SimTest, public ::testing::WithParamInterface<ReplyCase> {};

// Plants a rule for two replies, checks both, then checks that the third is right again in size,
// checksum, first and last byte and state letter.
TEST_P(ReplyFault, OnTwoRepliesThenRight) {
  const ReplyCase &c = GetParam();
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = c.kind;
  f.value = c.value;
  f.count = 2;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  for (int i = 0; i < 2; ++i) {
    const auto r = Status();
    // This has to stop the test on a mismatch, since the lines below index into the reply.
    ASSERT_EQ(r.size(), c.size);
    if (c.size > c.byte) {
      EXPECT_EQ(r[c.byte], c.expected);
    }
    // Byte 88 holds the sum of bytes 1 to 87. It must still match for the other full-size faults,
    // so that a reply with a wrong state letter is wrong in that letter alone. Replies of 60 or 1
    // bytes have no byte 88.
    if (c.size == 90 && c.kind != DISCROBOT_SIM_FAULT_BAD_CHECKSUM) {
      EXPECT_EQ(r[88], Sum(r, 1, 87));
    }
  }
  const auto r = Status();
  ASSERT_EQ(r.size(), 90u);
  EXPECT_EQ(r[88], Sum(r, 1, 87));
  EXPECT_EQ(r[0], 0x01);
  EXPECT_EQ(r[89], 0x04);
  EXPECT_EQ(r[70], 'I');
}

// In the Checksum and WrongSize rows the byte looked at is the ordinary first byte, 0x01, because
// their fault lies elsewhere. The wrong sum itself is checked in BadChecksumIsOffByOne.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFault,
    ::testing::Values(ReplyCase{"Checksum", DISCROBOT_SIM_FAULT_BAD_CHECKSUM, 0, 90, 0, 0x01},
                      ReplyCase{"Start", DISCROBOT_SIM_FAULT_BAD_START, 0, 90, 0, 0x02},
                      ReplyCase{"End", DISCROBOT_SIM_FAULT_BAD_END, 0, 90, 89, 0x05},
                      ReplyCase{"StateLetter", DISCROBOT_SIM_FAULT_BAD_STATE, 'X', 90, 70, 'X'},
                      ReplyCase{"WrongSize", DISCROBOT_SIM_FAULT_REPLY_SIZE, 60, 60, 0, 0x01},
                      ReplyCase{"OneByte", DISCROBOT_SIM_FAULT_ONE_BYTE, 0, 1, 1, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(SimTest, BadChecksumIsOffByOne) {
  AddRobot();
  // Taken before the rule is planted, as the reply to compare with; the robot does nothing in
  // between, so both describe the same state.
  const auto good = Status();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_BAD_CHECKSUM;
  f.count = 1;
  discrobot_sim_add_fault(sim, "Robot", &f);
  const auto bad = Status();
  // The cast keeps the subtraction within one byte: for a sum of 0xFF the bad checksum is 0x00,
  // and 0x00 less 1 is 0xFF again.
  EXPECT_EQ(static_cast<uint8_t>(bad[88] - 1), Sum(bad, 1, 87));
  EXPECT_EQ(std::vector<uint8_t>(bad.begin(), bad.begin() + 88), std::vector<uint8_t>(good.begin(), good.begin() + 88));
}

TEST_F(SimTest, OneByteRepliesForAWindowOfTime) {
  AddRobot();
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_ONE_BYTE;
  f.at_ms = 1000;
  // The window runs from 1000 ms up to, but not including, 41000 ms. The replies below are taken
  // at 0, 1000, 40999 and 41000 ms, on both sides of each edge. No count is set, so only time ends
  // the rule.
  f.duration_ms = 40000;
  ASSERT_EQ(discrobot_sim_add_fault(sim, "Robot", &f), DISCROBOT_SIM_OK);
  EXPECT_EQ(Status().size(), 90u);
  Wait(1000);
  EXPECT_EQ(Status().size(), 1u);
  Wait(39999);
  EXPECT_EQ(Status().size(), 1u);
  Wait(1);
  EXPECT_EQ(Status().size(), 90u);
}

// Level-2 information: the device mode's private block sits right after
// its public part; SetPrinter stores it back.
class PrivateBlock : public SimTest, public ::testing::WithParamInterface<uint32_t> {};

// Reads the printer information, finds the private block through the device mode and checks its
// size. Where the block is large enough, it also changes a field, stores the information and reads
// it back.
TEST_P(PrivateBlock, SizeAsConfiguredAndStoredBack) {
  discrobot_sim_robot_config c;
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_TESSIVAL, &c);
  c.private_size = GetParam();
  ASSERT_EQ(discrobot_sim_add_robot(sim, "Robot", &c), DISCROBOT_SIM_OK);
  discrobot_printer_handle h = nullptr;
  ASSERT_TRUE(sp.open_printer(sp.user, "Robot", &h, nullptr));
  uint32_t needed = 0;
  // The first call offers no buffer and fails on purpose, to learn the size for the second.
  EXPECT_FALSE(sp.get_printer(sp.user, h, 2, nullptr, 0, &needed));
  EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buffer(needed, 0);
  ASSERT_TRUE(sp.get_printer(sp.user, h, 2, buffer.data(), needed, &needed));
  discrobot_printer_info_2 info;
  // Only the fixed part is copied out. Its pointers still lead into buffer, which must therefore
  // outlive info.
  std::memcpy(&info, buffer.data(), sizeof info);
  EXPECT_STREQ(info.pPrinterName, "Robot");
  EXPECT_STREQ(info.pDriverName, "Tessival");
  if (GetParam() == DISCROBOT_SIM_NO_DEVMODE) {
    EXPECT_EQ(info.pDevMode, nullptr);
  } else {
    ASSERT_NE(info.pDevMode, nullptr);
    auto *dm = reinterpret_cast<uint8_t *>(info.pDevMode);
    ASSERT_GE(dm, buffer.data());
    // The public part and the private block must both end within the buffer the caller gave.
    ASSERT_LE(dm + info.pDevMode->dmSize + info.pDevMode->dmDriverExtra, buffer.data() + buffer.size());
    EXPECT_EQ(info.pDevMode->dmDriverExtra, GetParam());
    uint8_t *priv = dm + info.pDevMode->dmSize;
    // The field sits at offset 144 and takes 4 bytes, so it would lie outside a block of 100 or 0
    // bytes.
    if (GetParam() >= 368) {
      uint32_t resolution = 0;
      std::memcpy(&resolution, priv + 144, 4);
      EXPECT_EQ(resolution, 600u);
      const uint32_t changed = 1200;
      std::memcpy(priv + 144, &changed, 4);
      // The change was made in buffer itself, where the device mode pointer leads, so passing
      // buffer back is enough to store it.
      ASSERT_TRUE(sp.set_printer(sp.user, h, 2, buffer.data(), 0));
      // A new zeroed buffer, so that 1200 can only come from what the simulator stored.
      std::vector<uint8_t> again(needed, 0);
      ASSERT_TRUE(sp.get_printer(sp.user, h, 2, again.data(), needed, &needed));
      std::memcpy(&info, again.data(), sizeof info);
      std::memcpy(&resolution, reinterpret_cast<uint8_t *>(info.pDevMode) + info.pDevMode->dmSize + 144, 4);
      EXPECT_EQ(resolution, 1200u);
    }
  }
  sp.close_printer(sp.user, h);
}

// A size of 0 still has a device mode, with an empty private block; DISCROBOT_SIM_NO_DEVMODE has
// none, and the pointer is null.
INSTANTIATE_TEST_SUITE_P(Sizes, PrivateBlock, ::testing::Values(368u, 512u, 100u, 0u, DISCROBOT_SIM_NO_DEVMODE));

TEST_F(SimTest, EnumerationAndDriverDirectory) {
  AddRobot("Robot A");
  discrobot_sim_add_printer(sim, "Office", "Quillon ");  // not quite a model name
  uint32_t needed = 0, returned = 0;
  EXPECT_FALSE(sp.enum_printers(sp.user, DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(sp.get_last_error(sp.user), DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buffer(needed);
  ASSERT_TRUE(sp.enum_printers(sp.user, DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed,
                               &returned));
  ASSERT_EQ(returned, 2u);
  discrobot_printer_info_2 info[2];
  // The fixed parts of both entries lie side by side at the start of the buffer, so one copy takes
  // them both.
  std::memcpy(info, buffer.data(), sizeof info);
  EXPECT_STREQ(info[0].pPrinterName, "Robot A");
  EXPECT_STREQ(info[0].pDriverName, "Quillon Pro");
  // The driver name comes back with its trailing space, not trimmed or matched to a model.
  EXPECT_STREQ(info[1].pDriverName, "Quillon ");

  char dir[260];
  ASSERT_TRUE(sp.get_printer_driver_directory(sp.user, nullptr, nullptr, 1, reinterpret_cast<uint8_t *>(dir),
                                              sizeof dir, &needed));
  EXPECT_STREQ(dir, "C:\\Windows\\System32\\spool\\drivers\\x64");
  EXPECT_FALSE(sp.get_printer_driver_directory(sp.user, nullptr, nullptr, 1, reinterpret_cast<uint8_t *>(dir), 4,
                                               &needed));
  // The size includes the closing zero: 37 characters give 38. The text measured is that of the
  // first call, so the refused call must leave dir as it was.
  EXPECT_EQ(needed, std::strlen(dir) + 1);
}

TEST_F(SimTest, SwitchedOffRobotDoesNotAnswer) {
  AddRobot();
  ASSERT_EQ(discrobot_sim_set_power(sim, "Robot", 0), DISCROBOT_SIM_OK);
  uint32_t error = 0;
  EXPECT_TRUE(Status("Robot", &error).empty());
  // Only that some error comes back is fixed here, not which one.
  EXPECT_NE(error, 0u);
}

TEST_F(SimTest, RegistryKeepsDwordsAndSurvivesInAFile) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("discrobot_sim_reg_" + std::to_string(::getpid()) + ".txt")).string();
  std::remove(path.c_str());
  ASSERT_EQ(discrobot_sim_registry_file(sim, path.c_str()), DISCROBOT_SIM_OK);
  discrobot_registry_key key = nullptr;
  ASSERT_EQ(rp.create_key(rp.user, "Software\\Veltrix\\Zandorx\\Robot", DISCROBOT_KEY_SET_VALUE | DISCROBOT_KEY_QUERY_VALUE, &key), 0u);
  const uint32_t v = 45;
  ASSERT_EQ(rp.set_value(rp.user, key, "InnerDiameter", DISCROBOT_REG_DWORD, reinterpret_cast<const uint8_t *>(&v), 4), 0u);
  uint32_t out = 0, size = 4, type = 0;
  // Value names, like queue names, are found whatever their letter case.
  EXPECT_EQ(rp.query_value(rp.user, key, "innerdiameter", &type, reinterpret_cast<uint8_t *>(&out), &size), 0u);
  EXPECT_EQ(out, 45u);
  EXPECT_EQ(type, DISCROBOT_REG_DWORD);
  // The size goes in as the room available and comes out as the length of the value, so it is set
  // again before each query.
  size = 2;
  EXPECT_EQ(rp.query_value(rp.user, key, "InnerDiameter", nullptr, reinterpret_cast<uint8_t *>(&out), &size),
            DISCROBOT_ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  size = 4;
  EXPECT_EQ(rp.query_value(rp.user, key, "OuterMargin", nullptr, reinterpret_cast<uint8_t *>(&out), &size),
            DISCROBOT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(rp.close_key(rp.user, key), 0u);
  EXPECT_EQ(rp.close_key(rp.user, key), DISCROBOT_ERROR_INVALID_HANDLE);
  // Creating a key that exists opens it. This handle may only query, so the write below is refused
  // although the first handle could write.
  ASSERT_EQ(rp.create_key(rp.user, "Software\\Veltrix\\Zandorx\\Robot", DISCROBOT_KEY_QUERY_VALUE, &key), 0u);
  EXPECT_EQ(rp.set_value(rp.user, key, "X", DISCROBOT_REG_DWORD, reinterpret_cast<const uint8_t *>(&v), 4),
            DISCROBOT_ERROR_ACCESS_DENIED);
  rp.close_key(rp.user, key);
  // Each key was closed once; the refused second close must not upset the count.
  EXPECT_EQ(discrobot_sim_open_keys(sim), 0u);

  // A second run of the host finds the value.
  const discrobot_clock_port port = clock.Port();
  // The first simulator is still alive here, so the value must already be in the file, not saved
  // only when the simulator is destroyed.
  discrobot_sim *second = discrobot_sim_create(&port);
  ASSERT_EQ(discrobot_sim_registry_file(second, path.c_str()), DISCROBOT_SIM_OK);
  // The path differs from the one used to create the key in letter case and by a trailing
  // backslash, and must still lead to it.
  EXPECT_EQ(discrobot_sim_registry_get_dword(second, "SOFTWARE\\Veltrix\\Zandorx\\Robot\\", "InnerDiameter", &out),
            DISCROBOT_SIM_OK);
  EXPECT_EQ(out, 45u);
  discrobot_sim_destroy(second);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace discrobot::sim_test

namespace discrobot::sim_test {

// The driver answers only its own request: one binary byte 0x00.
TEST_F(SimTest, StatusRequestMustBeTheDriversOwn) {
  AddRobot();
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t expected;
  };
  // One accepted request, then three that each differ from it in a single respect: the type, the
  // byte's value and the length.
  for (const Case &c : {Case{DISCROBOT_REG_BINARY, {0x00}, 0u},
                        Case{DISCROBOT_REG_DWORD, {0x00}, DISCROBOT_ERROR_INVALID_PARAMETER},
                        Case{DISCROBOT_REG_BINARY, {0x01}, DISCROBOT_ERROR_INVALID_PARAMETER},
                        Case{DISCROBOT_REG_BINARY, {0x00, 0x00}, DISCROBOT_ERROR_INVALID_PARAMETER}}) {
    // A new handle for each case, so that no request is judged on a handle that has already
    // carried another.
    discrobot_printer_handle h = nullptr;
    ASSERT_TRUE(sp.open_printer(sp.user, "Robot", &h, nullptr));
    EXPECT_EQ(sp.set_printer_data(sp.user, h, "VELTRIX", c.type, c.data.data(),
                                  static_cast<uint32_t>(c.data.size())),
              c.expected);
    sp.close_printer(sp.user, h);
  }
}

}  // namespace discrobot::sim_test
