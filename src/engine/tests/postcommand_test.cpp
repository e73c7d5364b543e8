/*
 * Drives the stage that runs after a robot command has finished, and checks its verdict on whether
 * the robot carried that command out. A test loads the queue and the robot's context, records
 * which command was sent, and rewrites the bytes of the robot's status replies so that it reports
 * a chosen command, flags and recorder state. It then calls PostCommandProcess and compares the
 * answer, the queue, the context, the tray calls and the log. The table-driven tests reuse one
 * fixture for all their rows, so each loop sets its context again and drops earlier log lines
 * before the call. Two tests also call the recovery or analysis steps directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/postcommand.h"
#include "engine/tests/stage_fixture.h"

namespace discrobot {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReplyRewriter;
using testing::TrayCalls;

// What one KillError run adds to the log. Expected logs append it after the finding's own lines,
// which pins the error clear to run after those lines are written.
const std::vector<std::string> kKillErrorLines = {"3|KillError()", "3|<-KillError() exiting"};

// Reduces frames to their opcodes so that a queue can be compared with QueueOps(). A difference in
// a frame's other bytes does not show in such a comparison.
std::vector<int> Ops(const std::vector<CommandFrame> &frames) {
  std::vector<int> ops;
  for (const CommandFrame &f : frames) ops.push_back(f.Opcode());
  return ops;
}

// Takes the first list by value and appends to that copy, so shared constants and table rows stay
// unchanged and calls can be nested to build a log in order.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Supplies the two sides the stage compares: Report sets what the robot says it did last, Sent
// sets what the context says it was told to do. A test that wants a match passes the same opcode
// to both.
class PostCommandTest : public testing::StageTest {
 protected:
  // The robot reports op as its last command (and flags, for the next
  // `replies` replies; 0: all of them).
  void Report(uint8_t op, char recorder = 'X', uint8_t flags = 0, int replies = 0) {
    // In a status reply byte 68 holds the last command, byte 69 the flags and byte 72 the recorder
    // letter; the tables below use 'O' for an open recorder and 'X' for a closed one.
    RewriteBytes({{68, op}, {69, flags}, {72, static_cast<uint8_t>(recorder)}}, replies);
  }
  // Writes the context only and sends nothing to the robot. Source and destination matter when a
  // reset or a quick pick is examined, because they tell where the last disc move came from and
  // was headed.
  static void Sent(uint8_t op, uint8_t source = 0, uint8_t destination = 0) {
    Edit([&](RobotContext &c) {
      c.bLastCommandSent = op;
      c.bLastSource = source;
      c.bLastDestination = destination;
    });
  }
  // The next n replies report last command 0 with a wrong checksum.
  void BadRecords(int n) {
    // The count lives on the heap because the rewriting lambda runs after this method has
    // returned, and copies of the lambda must count down together.
    auto left = std::make_shared<int>(n);
    RewriteReplies([left](const char *, uint8_t *reply, uint32_t size) {
      // Replies of another size pass unchanged and do not use up the count, so n means status
      // records, not replies of all kinds.
      if (size != kStatusSize || *left <= 0) return;
      --*left;
      reply[68] = OP_NULL;
      // The order matters: the checksum is first made right for the new byte 68 and then put off
      // by one. Breaking it before the fix would let FixChecksum repair the record. The cast wraps
      // 255 to 0, which still differs.
      ReplyRewriter::FixChecksum(reply);
      reply[88] = static_cast<uint8_t>(reply[88] + 1);
    });
  }
  // The first argument is a plain prefix, not a printf format; the command's name is simply
  // appended to it.
  static std::string Line(const char *format, uint8_t op) {
    return std::string(format) + CommandNameOf(op).data();
  }
};

// A command the robot carried out: where the arm is now, the recorder
// tray, the empty-bin counters, the mispick retry, and the extra write
// after a pick or drop.
TEST_F(PostCommandTest, AMatchedCommandUpdatesTheRobotsPicture) {
  // One row gives the command, the arm position and recorder state before it, and what must hold
  // afterwards. The last member defaults to 1, the extended model, so a row names it only to test
  // the first model.
  struct Case {
    const char *what;
    uint8_t op;
    uint8_t position;
    char recorder;
    uint8_t position_after;
    std::vector<uint32_t> calls;
    bool bins_cleared;
    uint32_t first_pick;
    bool two_frames;
    uint32_t extended = 1;
  };
  // Positions are 1 recorder, 2 printer, 3 left bin, 4 right bin. For example "left bin to
  // recorder" starts at 3 with an open recorder and must end at position 0, with one tray call
  // with flag 1 and both bin counters cleared. A pick or drop leaves the position alone and queues
  // the extra write only when the recorder is closed, so "pick at a closed recorder" expects the
  // write and "pick at an open recorder" does not.
  const std::vector<Case> cases = {
      {"to recorder", OP_MOVE_TO_RECORDER, 0, 'X', LOC_RECORDER, {}, false, 1, false},
      {"to reject", OP_MOVE_TO_REJECT, 0, 'X', LOC_REJECT, {}, false, 1, false},
      {"to right bin", OP_MOVE_TO_RIGHTBIN, 0, 'X', LOC_RIGHT_BIN, {}, false, 1, false},
      {"to left bin", OP_MOVE_TO_LEFT_IN, 0, 'X', LOC_LEFT_BIN, {}, false, 1, false},
      {"to printer", OP_MOVE_TO_PRINTER, 0, 'X', LOC_PRINTER, {}, false, 1, false},
      {"left bin to recorder", OP_MOVE_LEFTBIN_TO_RECORDER, 3, 'O', 0, {1}, true, 1, false},
      {"right bin to recorder", OP_MOVE_RIGHTBIN_TO_RECORDER, 4, 'O', 0, {1}, true, 1, false},
      {"left bin to printer", OP_MOVE_LEFTBIN_TO_PRINTER, 3, 'X', 0, {}, true, 1, false},
      {"right bin to printer", OP_MOVE_RIGHTBIN_TO_PRINTER, 4, 'X', 0, {}, true, 1, false},
      {"recorder to printer", OP_MOVE_RECORDER_TO_PRINTER, 1, 'O', 0, {}, false, 0, false},
      {"recorder to left bin", OP_MOVE_RECORDER_TO_LEFTBIN, 1, 'O', 0, {}, false, 0, false},
      {"recorder to right bin", OP_MOVE_RECORDER_TO_RIGHTBIN, 1, 'O', 0, {}, false, 1, false},
      {"printer to reject", OP_MOVE_PRINTER_TO_REJECT, 2, 'X', 0, {}, false, 1, false},
      {"tray in", OP_MOVE_PRINTER_TRAY_IN, 2, 'X', 0, {}, false, 1, false},
      {"check discs", OP_CHECK_DISCS_LEFT, 3, 'X', 0, {}, false, 1, false},
      {"pick at an open recorder", OP_PICK_DROP_DISC, 1, 'O', 1, {1}, false, 1, false},
      {"pick at a closed recorder", OP_PICK_DROP_DISC, 1, 'X', 1, {1}, false, 1, true},
      {"pick at the left bin", OP_PICK_DROP_DISC, 3, 'O', 3, {}, true, 1, false},
      {"pick at the right bin", OP_PICK_DROP_DISC, 4, 'X', 4, {}, true, 1, true},
      {"pick at the printer", OP_PICK_DROP_DISC, 2, 'X', 2, {}, false, 1, true},
      {"quick pick, first model", OP_QUICK_PICK, 1, 'X', 1, {}, false, 1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The starting values are chosen so that a change shows: the bin counters begin at 1 because
    // clearing gives 0, the first-pick flag at 0 because re-arming gives 1, and the retry count at
    // 2 because a matched command must bring it to 0.
    Edit([&](RobotContext &ctx) {
      ctx.bCurrentPosition = c.position;
      ctx.dwEmptyBinCount = 1;
      ctx.fResetEmptyBinCount = 1;
      ctx.fFirstPickFromRec = 0;
      ctx.bResetRetries = 2;
      ctx.fExtendedModel = c.extended;
    });
    Sent(c.op);
    Report(c.op, c.recorder);
    // Without this the tray calls of earlier rows would be counted in this one.
    TrayCalls::Get().Clear();
    // The robot's job list keeps growing over the rows, so the extra write is found as a
    // difference from this size and not as an absolute count.
    const size_t jobs_before = Jobs(kRobot).size();
    TakeLog();

    EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kContinue);
    const RobotContext after = Context();
    EXPECT_EQ(after.bCurrentPosition, c.position_after);
    EXPECT_EQ(TrayCalls::Get().Flags(), c.calls);
    EXPECT_EQ(after.dwEmptyBinCount, c.bins_cleared ? 0 : 1);
    EXPECT_EQ(after.fResetEmptyBinCount, c.bins_cleared ? 0u : 1u);
    EXPECT_EQ(after.fFirstPickFromRec, c.first_pick);
    EXPECT_EQ(after.bResetRetries, 0);
    // Nothing is queued in this test, so a count other than 0 would mean that a matched command
    // had inserted entries.
    EXPECT_EQ(after.dwQueueCount, 0);
    const auto jobs = Jobs(kRobot);
    EXPECT_EQ(jobs.size() - jobs_before, c.two_frames ? 1u : 0u);
    // EXPECT_EQ does not stop the test on failure, so the size is checked again here; back() on an
    // empty list would be undefined.
    if (c.two_frames && jobs.size() > jobs_before) {
      EXPECT_EQ(jobs.back(), TwoFrames());
    }
    // Just the first line is compared. Lines that follow it, such as those about the tray, are
    // left open by this test.
    EXPECT_EQ(TakeLog().front(), Line("3|PostCommandProcess:  ", c.op));
  }
}

// A robot that did not take the command: the command is sent again,
// except that an extended robot that lost it in a reset is re-planned.
TEST_F(PostCommandTest, AMismatchRepeatsTheCommand) {
  // The last member holds the lines expected after the two that a mismatch logs in each row.
  struct Case {
    const char *what;
    uint8_t sent;
    uint8_t reported;
    uint32_t extended;
    std::vector<std::string> more_lines;
  };
  // A reported 0 means the robot was reset. On the first model that is an ordinary mismatch with
  // no reset line. On an extended robot the line is logged, but a move from recorder to right bin
  // leaves nothing to look for, so the answer is still a repeat.
  const std::vector<Case> cases = {
      {"another command", OP_MOVE_LEFTBIN_TO_RECORDER, OP_MOVE_RIGHTBIN_TO_RECORDER, 1, {}},
      {"the error clear", OP_MOVE_TO_PRINTER, OP_CLEAR_ERROR, 1, {}},
      {"a reset on the first model", OP_MOVE_RIGHTBIN_TO_RECORDER, 0, 0, {}},
      {"a reset with nothing to look for", OP_MOVE_RECORDER_TO_RIGHTBIN, 0, 1,
       {"1| PRINTER RESET!  LastCommandSent= MOVE_RECORDER_TO_RIGHTBIN"}},
      // A stall's retry reset the robotics since: the pick or drop is made
      // again where the arm is.
      {"a robotics reset after a pick or drop", OP_PICK_DROP_DISC, OP_RESET_ROBOTICS, 1, {}},
      {"a robotics reset after a quick pick", OP_QUICK_PICK, OP_RESET_ROBOTICS, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The queue holds one entry and the call passes 1, so a wrongly inserted recovery would appear
    // behind it and fail the opcode comparison.
    Queue({MOVE_TO_RIGHTBIN});
    Edit([&](RobotContext &ctx) {
      ctx.fExtendedModel = c.extended;
      ctx.fFirstPickFromRec = 0;
      ctx.bCurrentPosition = LOC_RIGHT_BIN;
      ctx.bResetRetries = 1;
    });
    uint8_t source = 0, destination = 0;
    // Derives the places from the opcode instead of listing them in the table. The reset row
    // depends on this: recorder to right bin gives 1 and 4, and neither a destination of 1 or 2
    // nor a source of 2 is there to start a search.
    CommandLocations(c.sent, &source, &destination);
    Sent(c.sent, source, destination);
    Report(c.reported);
    TakeLog();
    EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kRepeat);
    const RobotContext after = Context();
    EXPECT_EQ(QueueOps(), Ops({MOVE_TO_RIGHTBIN}));
    EXPECT_EQ(after.fRecoverFromReset, 0u);
    EXPECT_EQ(after.fFirstPickFromRec, 1u) << "re-armed by every finished command";
    // The picture of the arm must not move on a mismatch. Were it updated as for a match, the
    // repeated command would start from a wrong position.
    EXPECT_EQ(after.bCurrentPosition, LOC_RIGHT_BIN);
    EXPECT_EQ(after.bResetRetries, 1) << "a repeat after a stall keeps the count";
    const std::string reported = CommandNameOf(c.reported).data();
    const std::string sent = CommandNameOf(c.sent).data();
    // The whole log is compared, so a stray reset line on the first model or after another
    // reported command fails the row.
    EXPECT_EQ(TakeLog(), Join({"3|PostCommandProcess:  " + reported,
                               "3|!!!! RoboStatus.bLastCmdReq= " + reported +
                                   "  bLastCommandSent= " + sent},
                              c.more_lines));
  }
}

// A command lost in a printer reset (last command 0): the first model sends
// it again; an extended robot looks where the last move between two places
// was headed or came from, by its destination first, and the entries that
// run next follow the command that was lost. Where there is nothing to look
// for, the command is sent again.
TEST_F(PostCommandTest, APrinterResetRePlansTheWork) {
  // The log line doubles as the switch for the expectations: with a line the answer is kContinue
  // and the recovery flag is 1, with null it is kRepeat and the flag is 0.
  struct Case {
    const char *what;
    uint8_t sent;
    uint8_t source;
    uint8_t destination;
    const char *line;  // null: sent again
    std::vector<CommandFrame> inserted;
    uint32_t extended = 1;
  };
  const char *rec = "1|Check for disc in the recorder...";
  const char *into = "1|Check to see if the disc got put INTO the printer...";
  const char *out = "1|Check to see if disc got moved OUT of the printer...";
  // The closing move follows the opcode that was lost, not the place the disc came from. The
  // "quick pick" row with source 3, the left bin, still ends with the right-bin move; only a lost
  // MOVE_LEFTBIN_TO_RECORDER ends with the left-bin one.
  const std::vector<CommandFrame> look_in_recorder_right = {MOVE_TO_RECORDER, QUICK_PICK,
                                                            MOVE_RIGHTBIN_TO_RECORDER};
  // Drive to the printer, then test for a disc there. When the lost command was itself the drive
  // to the place to be searched, the tables expect that drive alone, without a second QUICK_PICK.
  const std::vector<CommandFrame> look_in_printer = {MOVE_TO_PRINTER, QUICK_PICK};
  // The two numbers are source and destination. Printer to recorder, 2 to 1, is searched in the
  // recorder although it also left the printer, because the destination is looked at first. Right
  // bin to printer, 4 to 2, asks whether the disc got in; printer to right bin, 2 to 4, asks
  // whether it got out; recorder to right bin, 1 to 4, touches neither case and is repeated.
  const std::vector<Case> cases = {
      {"right bin to recorder", OP_MOVE_RIGHTBIN_TO_RECORDER, 4, 1, rec, look_in_recorder_right},
      {"left bin to recorder", OP_MOVE_LEFTBIN_TO_RECORDER, 3, 1, rec,
       {MOVE_TO_RECORDER, QUICK_PICK, MOVE_LEFTBIN_TO_RECORDER}},
      {"printer to recorder", OP_MOVE_PRINTER_TO_RECORDER, 2, 1, rec, look_in_recorder_right},
      {"arm to the recorder, after a move into it", OP_MOVE_TO_RECORDER, 4, 1, rec, {MOVE_TO_RECORDER}},
      {"pick or drop, after a move into the recorder", OP_PICK_DROP_DISC, 4, 1, rec,
       look_in_recorder_right},
      {"quick pick, after a move into the recorder", OP_QUICK_PICK, 3, 1, rec, look_in_recorder_right},
      {"arm to the printer, after a move into the recorder", OP_MOVE_TO_PRINTER, 3, 1, rec,
       look_in_recorder_right},
      {"right bin to printer", OP_MOVE_RIGHTBIN_TO_PRINTER, 4, 2, into, look_in_printer},
      {"recorder to printer", OP_MOVE_RECORDER_TO_PRINTER, 1, 2, into, look_in_printer},
      {"arm to the printer, after a move into it", OP_MOVE_TO_PRINTER, 4, 2, into, {MOVE_TO_PRINTER}},
      {"arm to the recorder, after a move into the printer", OP_MOVE_TO_RECORDER, 4, 2, into,
       look_in_printer},
      {"printer to right bin", OP_MOVE_PRINTER_TO_RIGHTBIN, 2, 4, out, look_in_printer},
      {"printer to reject", OP_MOVE_PRINTER_TO_REJECT, 2, 5, out, look_in_printer},
      {"arm to the printer, after a move out of it", OP_MOVE_TO_PRINTER, 2, 3, out, {MOVE_TO_PRINTER}},
      {"arm to the reject, after a move out of the printer", OP_MOVE_TO_REJECT, 2, 3, out,
       look_in_printer},
      // A second blank moved between the input bins loses nothing.
      {"left bin to right bin", OP_MOVE_LEFTBIN_TO_RIGHTBIN, 3, 4, nullptr, {}},
      {"pick or drop, after a move between the bins", OP_PICK_DROP_DISC, 4, 3, nullptr, {}},
      {"recorder to right bin", OP_MOVE_RECORDER_TO_RIGHTBIN, 1, 4, nullptr, {}},
      {"first model, right bin to recorder", OP_MOVE_RIGHTBIN_TO_RECORDER, 4, 1, nullptr, {}, 0},
      {"first model, quick pick", OP_QUICK_PICK, 2, 2, nullptr, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The lost command ran at index 1, between two others.
    const CommandFrame lost = MakeFrame(c.sent);
    // The entry after the lost one shows where the recovery goes: it must land at index 2, ahead
    // of MOVE_TO_REJECT. For "right bin to recorder" the queue grows from 3 to 6 entries and the
    // reject move ends up at index 5.
    Queue({MOVE_TO_RIGHTBIN, lost, MOVE_TO_REJECT});
    Edit([&](RobotContext &ctx) {
      // A row that recovers leaves the flag at 1, which would make a following repeat row fail, so
      // it is cleared for each.
      ctx.fRecoverFromReset = 0;
      ctx.fExtendedModel = c.extended;
    });
    Sent(c.sent, c.source, c.destination);
    Report(OP_NULL);
    TakeLog();
    // The second argument counts the entries already run, including the one being judged. It is
    // thus also the index at which new entries go in.
    EXPECT_EQ(PostCommandProcess(kRobot, 2), c.line ? PostResult::kContinue : PostResult::kRepeat);
    std::vector<CommandFrame> expected = {MOVE_TO_RIGHTBIN, lost};
    expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
    expected.push_back(MOVE_TO_REJECT);
    EXPECT_EQ(QueueOps(), Ops(expected));
    EXPECT_EQ(Context().fRecoverFromReset, c.line ? 1u : 0u);
    const std::string sent = CommandNameOf(c.sent).data();
    std::vector<std::string> lines = {
        "3|PostCommandProcess:  NULL",
        "3|!!!! RoboStatus.bLastCmdReq= NULL  bLastCommandSent= " + sent};
    // The reset line depends on the model, not on the outcome: an extended robot logs it even when
    // the command is just sent again.
    if (c.extended) lines.push_back("1| PRINTER RESET!  LastCommandSent= " + sent);
    if (c.line) lines.push_back(c.line);
    EXPECT_EQ(TakeLog(), lines);
  }
}

// The reset recovery's own example: p = 1, the queue holding only the lost
// command.
TEST_F(PostCommandTest, APrinterResetAfterTheOnlyCommandAppendsTheLook) {
  // Here the insertion index equals the queue count, so there is no tail to shift. The queue goes
  // from 1 entry to 4, with the finished command still at index 0.
  Queue({MOVE_RIGHTBIN_TO_RECORDER});
  Sent(OP_MOVE_RIGHTBIN_TO_RECORDER, LOC_RIGHT_BIN, LOC_RECORDER);
  Report(OP_NULL);
  EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kContinue);
  EXPECT_EQ(QueueOps(), Ops({MOVE_RIGHTBIN_TO_RECORDER, MOVE_TO_RECORDER, QUICK_PICK,
                             MOVE_RIGHTBIN_TO_RECORDER}));
  EXPECT_EQ(Context().fRecoverFromReset, 1u);
}

// Each finding of a QUICK_PICK on an extended robot, by where the arm
// was: the lines, the error clear, the tray, and the entries that run next.
TEST_F(PostCommandTest, AQuickPickFindingDecidesWhatRunsNext) {
  // One row sets the arm position, status flags, recovery flag, input bin and last move, then
  // gives the lines, whether the error is cleared, the tray calls and the entries inserted.
  struct Case {
    const char *what;
    uint8_t position;
    uint8_t flags;
    uint32_t recover;
    uint32_t bin;
    uint8_t source;
    uint8_t destination;
    std::vector<std::string> lines;
    bool kill;
    std::vector<uint32_t> calls;
    std::vector<CommandFrame> inserted;
  };
  const std::string none_rec = "1|QuickPick found no disc in Recorder - Kill Error now.";
  const std::string none_ptr = "1|QuickPick found no disc in printer - Kill Error now.";
  // Logged first for each disc found in the printer; the line after it tells whether the disc
  // belongs there.
  const std::string check = "1|QuickPick picked disc from printer - Check if correct";
  // The position picks the branch, and flags of 0x04 go with an empty pick. At the recorder a
  // found disc goes back to the input bin if the recovery flag is 1, and to reject, with a tray
  // call, if it is 0. At the printer the last move decides: empty with source 1 and destination 2
  // inserts MOVE_RECORDER_TO_PRINTER, while empty with source 2 and destination 3 inserts nothing,
  // since the disc was meant to leave. Positions 4 and 0 yield no finding, whatever the flags.
  const std::vector<Case> cases = {
      {"recorder empty", 1, 0x04, 1, 4, 4, 1, {none_rec}, true, {}, {}},
      {"disc in recorder after a reset, right bin", 1, 0, 1, 4, 4, 1,
       {"1|-->Disc found in recorder. Moving back to Right Bin to re-start."}, false, {},
       {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      {"disc in recorder after a reset, left bin", 1, 0, 1, 3, 3, 1,
       {"1|-->Disc found in recorder. Moving back to Left Bin to re-start."}, false, {},
       {MOVE_TO_LEFT_IN, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      // The input bin decides, not where the lost move took the disc from.
      {"disc in recorder after a reset, taken from the left bin", 1, 0, 1, 4, 3, 1,
       {"1|-->Disc found in recorder. Moving back to Right Bin to re-start."}, false, {},
       {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      {"disc in recorder after a reset, taken from the right bin", 1, 0, 1, 3, 4, 1,
       {"1|-->Disc found in recorder. Moving back to Left Bin to re-start."}, false, {},
       {MOVE_TO_LEFT_IN, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      {"disc in recorder after a reset, taken from the printer", 1, 0, 1, 4, 2, 1,
       {"1|-->Disc found in recorder. Moving back to Right Bin to re-start."}, false, {},
       {MOVE_TO_RIGHTBIN, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      {"disc left in recorder", 1, 0, 0, 4, 4, 1, {"1|Disc left in Recorder. Rejecting it now."},
       false, {1}, {MOVE_TO_REJECT, PICK_DROP_DISC, MOVE_TO_RECORDER, QUICK_PICK}},
      {"printer empty, disc still in recorder", 2, 0x04, 0, 4, 1, 2,
       {none_ptr, "1|-->Need to move disc from Recorder-to-Printer"}, true, {},
       {MOVE_RECORDER_TO_PRINTER}},
      {"printer empty, disc still in left bin", 2, 0x04, 0, 4, 3, 2,
       {none_ptr, "1|-->Need to move disc from LeftBin-to-Printer"}, true, {},
       {MOVE_LEFTBIN_TO_PRINTER}},
      {"printer empty, disc still in right bin", 2, 0x04, 0, 4, 4, 2,
       {none_ptr, "1|-->Need to move disc from RightBin-to-Printer"}, true, {},
       {MOVE_RIGHTBIN_TO_PRINTER}},
      {"printer empty, disc was leaving it", 2, 0x04, 0, 4, 2, 3, {none_ptr}, true, {}, {}},
      {"disc in printer, where it belongs", 2, 0, 0, 4, 4, 2,
       {check, "1|-->Correct. Just drop it back off and shut the tray."}, false, {},
       {PICK_DROP_DISC, MOVE_PRINTER_TRAY_IN}},
      {"disc in printer, bound for the left bin", 2, 0, 0, 4, 2, 3,
       {check, "1|-->Disc Left in Printer. Moving to Left Bin"}, false, {},
       {MOVE_PRINTER_TO_LEFTBIN}},
      {"disc in printer, bound for the right bin", 2, 0, 0, 4, 2, 4,
       {check, "1|-->Disc Left in Printer. Moving to Right Bin"}, false, {},
       {MOVE_PRINTER_TO_RIGHTBIN}},
      {"disc in printer, bound for reject", 2, 0, 0, 4, 2, 5,
       {check, "1|-->Disc Left in Printer. Moving to Reject"}, false, {},
       {MOVE_PRINTER_TO_REJECT}},
      {"disc in printer, bound for the recorder", 2, 0, 0, 4, 2, 1,
       {check, "1|-->Disc Left in Printer. Moving to Recorder"}, false, {},
       {MOVE_PRINTER_TO_RECORDER}},
      {"arm at a bin", 4, 0, 1, 4, 4, 1, {}, false, {}, {}},
      {"arm nowhere known", 0, 0x04, 1, 4, 4, 1, {}, false, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The finished QUICK_PICK sits at index 0 and the call passes 1, so the follow-up must come
    // between it and the entry behind it.
    Queue({QUICK_PICK, MOVE_TO_RIGHTBIN});
    Edit([&](RobotContext &ctx) {
      ctx.bCurrentPosition = c.position;
      ctx.fRecoverFromReset = c.recover;
      ctx.dwInputBin = c.bin;
    });
    Sent(OP_QUICK_PICK, c.source, c.destination);
    // The stage's and the analysis' reads see the finding; KillError's
    // reads see the robot as it is.
    Report(OP_QUICK_PICK, 'X', c.flags, 2);
    TrayCalls::Get().Clear();
    TakeLog();
    EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kContinue);
    std::vector<CommandFrame> expected = {QUICK_PICK};
    expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
    expected.push_back(MOVE_TO_RIGHTBIN);
    EXPECT_EQ(QueueOps(), Ops(expected));
    EXPECT_EQ(TrayCalls::Get().Flags(), c.calls);
    EXPECT_EQ(Context().bCurrentPosition, c.position) << "a QUICK_PICK leaves the position";
    std::vector<std::string> lines = Join({"3|PostCommandProcess:  QUICK_PICK"}, c.lines);
    // The clear comes after all the finding's lines, including the one that announces the move to
    // make.
    if (c.kill) lines = Join(lines, kKillErrorLines);
    EXPECT_EQ(TakeLog(), lines);
  }
}

// A recovery that does not fit the 15-entry queue is refused whole: the
// queue stays as it was, a level-1 line says so, and the job is to end.
TEST_F(PostCommandTest, ARecoveryThatDoesNotFitIsRefusedWhole) {
  // The number of entries needed also selects the scenario: 3 is a printer reset, 4 a disc left in
  // the recorder, 1 a disc left in the printer.
  struct Case {
    const char *what;
    int queued;
    int needs;
    bool fits;
  };
  // The limit is exact: 12 + 3 = 15 fits and 13 + 3 = 16 does not, just as 11 + 4 and 14 + 1 fit
  // while 12 + 4 and 15 + 1 are refused. Rows such as 3 into 14 have room for some of the entries
  // and show that none of them is put in.
  const std::vector<Case> cases = {
      {"reset, 3 into 12", 12, 3, true},  {"reset, 3 into 13", 13, 3, false},
      {"reset, 3 into 14", 14, 3, false}, {"reset, 3 into 15", 15, 3, false},
      {"reject, 4 into 11", 11, 4, true}, {"reject, 4 into 12", 12, 4, false},
      {"reject, 4 into 14", 14, 4, false}, {"printer, 1 into 14", 14, 1, true},
      {"printer, 1 into 15", 15, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Queue(std::vector<CommandFrame>(c.queued, MOVE_TO_PRINTER));
    Edit([](RobotContext &ctx) {
      // A cleared recovery flag is what sends the recorder case to the four-entry reject and not
      // back to the input bin.
      ctx.fRecoverFromReset = 0;
      ctx.dwInputBin = LOC_RIGHT_BIN;
    });
    const std::string stage = c.needs == 3 ? "RecoverFromPrinterReset" : "AnalyseQuickPick";
    if (c.needs == 3) {
      Sent(OP_MOVE_RIGHTBIN_TO_RECORDER, LOC_RIGHT_BIN, LOC_RECORDER);
      Report(OP_NULL);
    } else {
      Edit([&](RobotContext &ctx) {
        ctx.bCurrentPosition = c.needs == 4 ? LOC_RECORDER : LOC_PRINTER;
      });
      // With these places and no flags reported, the printer case finds a disc bound for the left
      // bin and needs one move. The recorder case takes its branch from the position and the
      // recovery flag.
      Sent(OP_QUICK_PICK, LOC_PRINTER, LOC_LEFT_BIN);
      Report(OP_QUICK_PICK);
    }
    TrayCalls::Get().Clear();
    // Taken after the last edit, so that differences found later come from the stage alone.
    const RobotContext before = Context();
    TakeLog();

    const PostResult answer = PostCommandProcess(kRobot, static_cast<uint8_t>(c.queued));
    const RobotContext after = Context();
    const auto log = TakeLog();
    // The flag is set for a reset even when the entries are refused; only the queue is left as it
    // was.
    EXPECT_EQ(after.fRecoverFromReset, c.needs == 3 ? 1u : 0u);
    if (c.fits) {
      EXPECT_EQ(answer, PostResult::kContinue);
      EXPECT_EQ(after.dwQueueCount, c.queued + c.needs);
    } else {
      EXPECT_EQ(answer, PostResult::kAbort);
      EXPECT_EQ(after.dwQueueCount, c.queued);
      // Compares the whole array, unused entries included, so a frame written past the count and
      // then given up would be noticed too.
      EXPECT_EQ(std::memcmp(after.Queue, before.Queue, sizeof before.Queue), 0);
      // The recorder is closed before the entries go in, refused or not.
      EXPECT_EQ(TrayCalls::Get().Flags(), c.needs == 4 ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
      EXPECT_EQ(log.back(), "1|" + stage + ": Error the queue of Robot One has no room for " +
                                std::to_string(c.needs) + " more commands; ending the job");
    }
  }
}

// A status that cannot be read for a moment is asked for again. One that
// stays away ends the job: without it the stage cannot tell what the robot
// did, and either guess (repeat, or go on) could put a second disc where
// the first lies or leave one in the arm.
TEST_F(PostCommandTest, AMissingStatusIsWaitedForAndThenEndsTheJob) {
  Queue({MOVE_RIGHTBIN_TO_RECORDER});
  Sent(OP_MOVE_RIGHTBIN_TO_RECORDER, LOC_RIGHT_BIN, LOC_RECORDER);
  // One query's three records are bad; the robot then reports the command.
  auto bad = std::make_shared<int>(3);
  // Each status names the sent command, and the first three then have their checksum broken. A
  // stage that trusted a bad record would see a match and go on at once, which the time check
  // below would catch.
  RewriteReplies([bad](const char *, uint8_t *reply, uint32_t size) {
    if (size != kStatusSize) return;
    reply[68] = OP_MOVE_RIGHTBIN_TO_RECORDER;
    ReplyRewriter::FixChecksum(reply);
    if (*bad > 0) {
      --*bad;
      reply[88] = static_cast<uint8_t>(reply[88] + 1);
    }
  });
  const uint64_t start = Now();
  EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kContinue);
  // Shows that the stage paused before asking again and did not query in a tight loop.
  EXPECT_GE(Now() - start, 500u);
  EXPECT_EQ(TrayCalls::Get().Flags(), std::vector<uint32_t>{1}) << "the disc is in the recorder";

  TrayCalls::Get().Clear();
  // Far more bad records than are needed for the stage to give up, so no good one arrives before
  // the answer.
  BadRecords(1000);
  TakeLog();
  EXPECT_EQ(PostCommandProcess(kRobot, 1), PostResult::kNoStatus);
  EXPECT_EQ(QueueOps(), Ops({MOVE_RIGHTBIN_TO_RECORDER}));
  EXPECT_EQ(Context().bCurrentPosition, LOC_NONE);
  EXPECT_EQ(Context().fRecoverFromReset, 0u);
  EXPECT_EQ(TakeLog().back(),
            "1|PostCommandProcess: Error no status from Robot One; cannot tell whether "
            "MOVE_RIGHTBIN_TO_RECORDER was carried out; ending the job");

  // With the arm at the recorder a readable status could lead to a tray call or new entries.
  // Calling the analysis directly shows that it stops on its own when the status is missing,
  // before it touches either.
  Edit([](RobotContext &ctx) { ctx.bCurrentPosition = LOC_RECORDER; });
  EXPECT_EQ(AnalyseQuickPick(kRobot, 1), PostResult::kNoStatus);
  EXPECT_EQ(QueueOps(), Ops({MOVE_RIGHTBIN_TO_RECORDER}));
  EXPECT_THAT(TrayCalls::Get().Calls(), IsEmpty());
}

// The analysis clears the robot's error of the empty pick before it puts
// the move that brings the disc: the error lines come first, also when the
// move does not fit.
TEST_F(PostCommandTest, AnEmptyPrinterIsClearedBeforeTheMoveIsInserted) {
  // A full queue makes even a single move too many, so the log must show the error clear and the
  // refusal together.
  Queue(std::vector<CommandFrame>(15, MOVE_TO_PRINTER));
  Edit([](RobotContext &ctx) { ctx.bCurrentPosition = LOC_PRINTER; });
  Sent(OP_QUICK_PICK, LOC_RECORDER, LOC_PRINTER);
  Report(OP_QUICK_PICK, 'X', 0x04, 2);
  TakeLog();
  EXPECT_EQ(PostCommandProcess(kRobot, 15), PostResult::kAbort);
  // The exact order is the point here: finding, announced move, error clear, refusal. The robot's
  // error is thus already cleared when the job ends.
  EXPECT_EQ(TakeLog(),
            Join(Join({"3|PostCommandProcess:  QUICK_PICK",
                       "1|QuickPick found no disc in printer - Kill Error now.",
                       "1|-->Need to move disc from Recorder-to-Printer"},
                      kKillErrorLines),
                 {"1|AnalyseQuickPick: Error the queue of Robot One has no room for 1 more "
                  "commands; ending the job"}));
}

// After a "HAFTERR" entry the robot reports either the two-frame sequence
// it was sent in the entry's place, or still the command before: the job
// goes on either way. The sequence after any other entry is a mismatch.
TEST_F(PostCommandTest, TheTwoFramesOfAnHafterrEntryCountAsTaken) {
  // Builds a queue entry from the eight marker bytes, with the frame zeroed first so that it has
  // no undefined content.
  const CommandFrame hafterr = [] {
    CommandFrame f{};
    std::memcpy(f.bytes.data(), PSEUDO_HAFTERR.data(), 8);
    return f;
  }();
  // The second member is the entry at index 1, the one that has just run; it differs from the
  // command the context holds as last sent.
  struct Case {
    const char *what;
    CommandFrame ran;
    uint8_t reported;
    PostResult answer;
  };
  // The last sent command is MOVE_TO_RIGHTBIN in all rows. A reported two-frame sequence therefore
  // never equals it, and the entry that ran decides: after the "HAFTERR" entry it counts as taken,
  // after MOVE_TO_REJECT it gives a repeat.
  const std::vector<Case> cases = {
      {"the sequence taken as last command", hafterr, OP_TWO_FRAME_SEQUENCE, PostResult::kContinue},
      {"the command before still last", hafterr, OP_MOVE_TO_RIGHTBIN, PostResult::kContinue},
      {"the sequence after another entry", MOVE_TO_REJECT, OP_TWO_FRAME_SEQUENCE, PostResult::kRepeat},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Queue({MOVE_TO_RIGHTBIN, c.ran, MOVE_TO_REJECT});
    Sent(OP_MOVE_TO_RIGHTBIN);
    Report(c.reported);
    EXPECT_EQ(PostCommandProcess(kRobot, 2), c.answer);
    // Neither answer changes the queue; a repeat is left to the caller.
    EXPECT_EQ(Context().dwQueueCount, 3);
  }
}

// A name with no known robot must not fail or move a tray. The neutral answer differs by function:
// the stage and the analysis go on, while the reset recovery, having nothing to plan with, answers
// kRepeat.
TEST_F(PostCommandTest, AnUnknownRobotGoesOn) {
  EXPECT_EQ(PostCommandProcess("Robot Two", 1), PostResult::kContinue);
  EXPECT_EQ(RecoverFromPrinterReset("Robot Two", 1), PostResult::kRepeat);
  EXPECT_EQ(AnalyseQuickPick("Robot Two", 1), PostResult::kContinue);
  EXPECT_THAT(TrayCalls::Get().Calls(), IsEmpty());
}

}  // namespace
}  // namespace discrobot
