// What an operator meets through a day at the robots: sequences of
// commands on the same simulated robots, each with its exit status and the
// one line that tells it; a robot in no state for the next movement is
// refused with the way out, a dropped disc is never cleared, a stopped run
// names its cause and the next step.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_run.h"

namespace cli_test {
// Named: the test files are compiled together.
namespace operator_test {

// A state file of the test's own, named after it.
std::string OwnStateFile() {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char &c : name)
    if (c == '/') c = '_';
  return TempFolder() + "/" + name + ".state";
}

// One command of a sequence: its arguments, its exit status, and its line.
// A line on standard error is a refusal, and the only line there.
struct Step {
  std::vector<std::string> args;
  int status;
  std::string line;
};
struct Sequence {
  std::string name;
  std::vector<Step> steps;
};
void PrintTo(const Sequence &c, std::ostream *os) { *os << c.name; }

class OperatorTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(OperatorTest, EachCommandEndsWithItsStatusAndSaysItInOneLine) {
  const std::string state = OwnStateFile();
  for (const Step &step : GetParam().steps) {
    std::vector<std::string> args = {"--sim-state", state};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const Ran ran = Discrobot(args);
    std::string line;
    for (const std::string &arg : step.args) line += " " + arg;
    SCOPED_TRACE(line);
    EXPECT_EQ(ran.status, step.status) << ran.out << ran.err;
    if (Contains(ran.err, step.line)) {
      EXPECT_EQ(ran.ErrLines().size(), 1u) << ran.err;
    } else {
      EXPECT_TRUE(Contains(ran.out, step.line)) << ran.out << ran.err;
    }
  }
}

const std::string kInTheRecorder =
    "robot 2 (Quillon Plus on USB002): the recorder holds disc 30 already, and a disc loaded now would fall onto "
    "the robot's floor; take it out with discrobot unload-drive 2, or give --clear-first";
const std::string kFromBefore =
    "robot 1 (Disc Robot) is in error 8 SYSERR_NOT_PICKED from before (no disc was picked); run discrobot "
    "clear-error 1";

INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorTest,
    ::testing::Values(
        // A disc left in the recorder: the next load would drop its disc
        // onto it, and a retry the next one. Refused, nothing moves; with
        // --clear-first the left disc goes to the reject first.
        Sequence{"ADiscLeftInTheRecorderThenALoad",
                 {{{"load-drive", "2"}, 0, "disc 30 right bin -> recorder"},
                  {{"load-drive", "2", "--retry", "2"}, 5, kInTheRecorder},
                  {{"publish", "2", "--discs", "1"}, 5, kInTheRecorder},
                  {{"status", "2"}, 0, "bins       right 24, left 5, reject 0; in the printer 0, in the recorder 1\n"},
                  {{"load-drive", "2", "--clear-first"}, 0, "disc 29 right bin -> recorder; disc 30 recorder -> reject"},
                  {{"publish", "2", "--discs", "1", "--clear-first"}, 0, "publishing run finished"},
                  {{"status", "2"}, 0, "bins       right 22, left 6, reject 2; in the printer 0, in the recorder 0\n"}}},
        // An error the first command left: every movement names it as one
        // from before, before it moves anything.
        Sequence{"AnErrorLeftThenEachMovement",
                 {{{"--sim", Scenario("mispick"), "move", "right", "left"},
                   6,
                   "the robot waits in its error: clear it with discrobot clear-error 1, or let --retry clear it"},
                  {{"--sim", Scenario("mispick"), "load-drive"}, 6, kFromBefore + ", or give --clear-first"},
                  {{"--sim", Scenario("mispick"), "unload-drive"}, 6, kFromBefore},
                  {{"--sim", Scenario("mispick"), "load-printer"}, 6, kFromBefore},
                  {{"--sim", Scenario("mispick"), "unload-printer"}, 6, kFromBefore},
                  {{"--sim", Scenario("mispick"), "load-printer-from-drive"}, 6, kFromBefore},
                  {{"--sim", Scenario("mispick"), "move", "right", "reject"}, 6, kFromBefore},
                  {{"--sim", Scenario("mispick"), "publish", "--discs", "1"}, 6, kFromBefore + ", or give --clear-first"},
                  {{"--sim", Scenario("mispick"), "status"}, 0, "error      8 SYSERR_NOT_PICKED"},
                  {{"--sim", Scenario("mispick"), "load-drive", "--clear-first"},
                   0,
                   "load-drive: clearing error 8 SYSERR_NOT_PICKED left from before (--clear-first)"},
                  {{"--sim", Scenario("mispick"), "clear-error"}, 0, "Disc Robot: no error to clear; it is idle"}}},
        // The job reads the empty printer's flags as no disc picked at the
        // printer (16); the robot's status, and every later command, as no
        // disc picked (8). The job's end names both.
        Sequence{"AnErrorHasTheNameLaterCommandsGiveIt",
                 {{{"unload-printer", "2"}, 6, "its status shows the error as 8 SYSERR_NOT_PICKED"},
                  {{"status", "2"}, 0, "error      8 SYSERR_NOT_PICKED: no disc was picked"},
                  {{"load-drive", "2"}, 6, "robot 2 (Quillon Plus on USB002) is in error 8 SYSERR_NOT_PICKED from before"},
                  {{"clear-error", "2"}, 0, "Quillon Plus on USB002: error cleared; now idle"}}},
        // A drop in a load that --retry could have cleared: it stops at
        // once, one disc on the floor, and --clear-first does not clear it.
        Sequence{"ADropDuringARetriedLoad",
                 {{{"--sim", Scenario("drop"), "load-drive", "--retry", "2"},
                   6,
                   "a disc fell on the way to the recorder (disc 10, now on the robot's floor): pick it up, then run "
                   "discrobot clear-error 1; --retry never clears a dropped disc"},
                  {{"--sim", Scenario("drop"), "status"}, 0, "in the recorder 0, dropped 1\n"},
                  {{"--sim", Scenario("drop"), "load-drive", "--clear-first"},
                   6,
                   "robot 1 (Disc Robot) is in error 35 SYSERR_DROPPED_DISC from before (a disc was dropped): a disc "
                   "lies where it fell (disc 10 on the robot's floor); pick it up, then run discrobot clear-error 1"},
                  {{"--sim", Scenario("drop"), "--sim-reset", "publish", "--retry", "2"},
                   6,
                   "next: pick up the disc that fell on the way to the recorder (disc 10, on the robot's floor) and "
                   "clear the robot's error with discrobot clear-error 1, then run publish --discs 3 for the rest"},
                  {{"--sim", Scenario("drop"), "status"}, 0, "in the recorder 0, dropped 1\n"}}},
        // A recording command that fails: its exit status in its line;
        // three in a row stop the run; one that cannot run stops it at
        // once, its disc left blank in the recorder for the next run to
        // find.
        Sequence{"ARunWithAFailingRecordingCommand",
                 {{{"publish", "2", "--discs", "5", "--record-cmd", "exit 3"},
                   8,
                   "disc 1: recording failed (the command exited with 3); to the reject, unprinted"},
                  {{"publish", "2", "--discs", "5", "--record-cmd", "exit 3"},
                   8,
                   "publishing run stopped at disc 3 (record): 3 recordings failed in a row (discs 1 to 3)"},
                  {{"publish", "2", "--discs", "5", "--record-cmd", "discrobot-test-no-such-command"},
                   8,
                   "publishing run stopped at disc 1 (record): the recording command could not run (exit "},
                  {{"publish", "2", "--discs", "1"}, 5, "the recorder holds disc 24 already"},
                  {{"publish", "2", "--discs", "2", "--record-cmd", "exit 0", "--fail", "2"},
                   2,
                   "--fail and --record-cmd cannot go together"}}},
        // A wait that ended at its bound leaves the tray out: the next
        // wait has nothing to wait for, and says what the robot shows.
        Sequence{"AWaitForPrintingAfterOneThatEndedAtItsBound",
                 {{{"wait-printing", "1"}, 7, "the printer did not finish in 1 h 00 min"},
                  {{"wait-printing", "1"},
                   0,
                   "no print under way, nothing to wait for: the robot is idle, its printer tray out, empty"},
                  {{"clear-error", "1", "--reset"}, 0, "no error to clear; the robotics reset; it is idle"}}}),
    [](const ::testing::TestParamInfo<Sequence> &param) { return param.param.name; });

// The stop of a run as JSON fields: its disc, step, cause and status, the
// next step, and a summary that is not ok.
TEST(Operator, AStoppedRunsSummaryHoldsItsStopAsFields) {
  const Ran ran = Discrobot({"--sim", Scenario("empty_bins"), "--json", "publish"});
  EXPECT_EQ(ran.status, 6);
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["ok"], false);
  EXPECT_EQ(summary["status"], 6);
  const nlohmann::json stop = summary["stop"];
  EXPECT_EQ(stop["disc"], 3);
  EXPECT_EQ(stop["step"], "load");
  EXPECT_EQ(stop["end"], "robot error");
  EXPECT_EQ(stop["error"], 3);
  EXPECT_EQ(stop["error_name"], "SYSERR_DISC_OUT");
  EXPECT_EQ(stop["status"], 6);
  EXPECT_EQ(stop["dropped"], false);
  EXPECT_EQ(summary["next"], "refill the input bin, then run publish --clear-first --discs 2 for the rest");

  const Ran text = Discrobot({"--sim", Scenario("empty_bins"), "publish"});
  EXPECT_EQ(text.OutLines().back(), "next: refill the input bin, then run publish --clear-first --discs 2 for the rest");
}

// The carriage stalls as the tray comes in, and the tray then cannot
// move: the stop names the stall, the step's first error, and says what
// the robot's status now shows.
TEST(Operator, TheCauseOfAStopIsTheFirstErrorOfItsStep) {
  const Ran ran = Discrobot({"--sim", Scenario("stall_then_tray"), "--json", "publish", "--retry", "1"});
  EXPECT_EQ(ran.status, 6) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_TRUE(Contains(summary["ending"], "stopped at disc 2 (to the printer): robot error 4 SYSERR_PRINTER_COMMUNICATION"))
      << summary["ending"];
  EXPECT_TRUE(Contains(summary["ending"], "; the robot's status now shows 1 SYSERR_TRAY_MOVEMENT")) << summary["ending"];
  EXPECT_EQ(summary["stop"]["error_name"], "SYSERR_PRINTER_COMMUNICATION");
  EXPECT_EQ(summary["stop"]["standing_error_name"], "SYSERR_TRAY_MOVEMENT");
}

// A robot switched off is no robot the library finds; its queue is named,
// an office printer's is not.
TEST(Operator, DiscoveryNamesTheQueuesThatDidNotAnswer) {
  const std::string said = "1 queue did not answer as a robot: Sleeping Robot (no valid status after 3 attempts)";
  const Ran none = Discrobot({"--sim", Scenario("switched_off"), "status"});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(Contains(none.err, "no robot found on the simulator")) << none.err;
  EXPECT_TRUE(Contains(none.err, said)) << none.err;
  EXPECT_FALSE(Contains(none.err, "Office")) << none.err;
  EXPECT_EQ(Discrobot({"--sim", Scenario("switched_off"), "list"}).err, none.err);

  const std::string both = std::string(DISCROBOT_DOCS) + "/examples/switched-off.json";
  const Ran text = Discrobot({"--sim", both, "list"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.OutLines().back(),
            "1 queue did not answer as a robot: Spare Robot (no valid status after 3 attempts)");
  const Ran json = Discrobot({"--sim", both, "--json", "list"});
  const nlohmann::json silent = json.Last("list")["silent"];
  ASSERT_EQ(silent.size(), 1u) << json.out;
  EXPECT_EQ(silent[0]["queue"], "Spare Robot");
  EXPECT_EQ(silent[0]["attempts"], 3);
  const Ran named = Discrobot({"--sim", both, "status", "spare"});
  EXPECT_EQ(named.status, 3);
  EXPECT_TRUE(Contains(named.err, "\"Spare Robot\" did not answer as a robot")) << named.err;
}

// Exit status 8 is documented wherever the statuses are: --help, the man
// page and docs/cli.md; wait-printing's help states the library's bound.
TEST(Operator, TheNewStatusAndTheWaitsBoundAreDocumented) {
  const std::string words = "the run ended with discs rejected or not finished";
  std::string help = Discrobot({"--help"}).out;
  for (char &c : help)
    if (c == '\n') c = ' ';
  EXPECT_TRUE(Contains(help, "8    " + words)) << help;
  EXPECT_TRUE(Contains(ReadText(std::string(DISCROBOT_DOCS) + "/cli.md"), "| 8 | " + words + " |"));
#ifdef DISCROBOT_CLI_MAN
  EXPECT_TRUE(Contains(ReadText(DISCROBOT_CLI_MAN), words));
#endif
  EXPECT_TRUE(Contains(Discrobot({"wait-printing", "--help"}).out, "at most an hour"));
}

}  // namespace operator_test
}  // namespace cli_test
