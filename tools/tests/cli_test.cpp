// The command line end to end, as a user runs it: exit statuses, the key
// lines of its output, its JSON, a publishing run with faults, Ctrl-C.
#ifndef _WIN32
// The peak memory of a child (LongRun).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli_run.h"

namespace cli_test {
namespace {


// ---- The command line itself --------------------------------------------

TEST(CommandLine, HelpListsEveryCommandWithExamples) {
  const Ran help = Discrobot({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char *command :
       {"list", "status", "info", "options", "load-drive", "unload-drive", "load-printer",
        "unload-printer", "load-printer-from-drive", "move", "clear-error", "reset", "cancel", "tray",
        "wait-printing", "print", "check-discs", "printer-settings", "publish"}) {
    // The spaces around the name keep it from matching inside a longer one: load-printer is not
    // found in the entry for load-printer-from-drive.
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " ")) << command;
    const Ran one = Discrobot({command, "--help"});
    EXPECT_EQ(one.status, 0) << command;
    EXPECT_TRUE(Contains(one.out, "Examples:")) << command;
  }
  EXPECT_TRUE(Contains(help.out, "--sim")) << "global options are listed";
}

// Bad input of every kind: one clear line on standard error and the exit
// status of its class, never a crash.
struct BadInput {
  std::string name;
  std::vector<std::string> args;
  // In the cases below: 2 for a command line that cannot be used, 3 for a robot name that does not
  // lead to one robot, 4 for a file that cannot be read, understood or written, 5 for a request
  // the library refuses.
  int status;
  std::string says;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

// Needs a name member in the case type. The names become part of the test names, so within one
// suite they must be unique and made of letters and digits.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, OneLineOnStandardErrorAndItsExitStatus) {
  const BadInput &bad = GetParam();
  const Ran ran = Discrobot(bad.args);
  EXPECT_EQ(ran.status, bad.status) << ran.err;
  // ErrLines adds no empty line for the final newline, so a single message counts as 1.
  ASSERT_EQ(ran.ErrLines().size(), 1u) << ran.err;
  EXPECT_TRUE(Contains(ran.err, bad.says)) << ran.err;
  // A search limited to position 0: the message has to start with the program's name.
  EXPECT_EQ(ran.err.rfind("discrobot: ", 0), 0u) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"UnknownRobot", {"status", "nosuch"}, 3, "no robot named \"nosuch\""},
        BadInput{"NoRobotNamedAmongSeveral", {"status"}, 3, "several robots found"},
        BadInput{"AmbiguousName", {"status", "USB"}, 3, "more than one robot"},
        // A number is a place in the list, whatever digits the names hold.
        BadInput{"RobotNumberZero", {"status", "0"}, 3, "no robot number 0: discrobot list shows robots 1 to 2"},
        BadInput{"RobotNumberPastTheList", {"status", "3"}, 3, "no robot number 3: discrobot list shows robots 1 to 2"},
        // Every number says what it counts and its range.
        BadInput{"NegativeRetry", {"move", "2", "right", "left", "--retry", "-1"}, 2,
                 "--retry: takes a number of errors from 0 to 1000, not \"-1\""},
        BadInput{"RetryNotWhole", {"load-drive", "2", "--retry", "1.5"}, 2, "--retry: takes a number of errors"},
        BadInput{"ResolutionNegative", {"printer-settings", "set", "1", "--resolution", "-5"}, 2,
                 "--resolution: takes dots per inch from 0 to 4294967295, not \"-5\""},
        // 16 bits in the printer: 65536 would be stored as 0.
        BadInput{"InnerDiameterPast16Bits", {"printer-settings", "set", "1", "--inner-diameter", "65536"}, 2,
                 "--inner-diameter: takes the printer driver's units from 0 to 65535, not \"65536\""},
        BadInput{"OuterMarginNotANumber", {"printer-settings", "set", "1", "--outer-margin", "ten"}, 2,
                 "--outer-margin: takes the printer driver's units"},
        BadInput{"NoDiscs", {"publish", "2", "--discs", "0"}, 2, "--discs: takes a number of discs from 1 to 1000000"},
        BadInput{"FailingDiscZero", {"publish", "2", "--fail", "1,0"}, 2, "--fail: takes disc numbers from 1"},
        // --sim means the simulator with no scenario named too, wherever it
        // stands (on a machine with printers it is all that says so).
        BadInput{"SimWithoutAScenarioAndNoSim", {"--sim", "--no-sim", "list"}, 2, "--sim and --no-sim cannot go together"},
        BadInput{"EmptySimAfterTheCommandAndNoSim", {"--no-sim", "list", "--sim", ""}, 2,
                 "--sim and --no-sim cannot go together"},
        BadInput{"LogLevelOutOfRange", {"--log-level", "9", "list"}, 2,
                 "--log-level: takes a log level from 1 to 5, not \"9\""},
        // Only the places the call takes; the parser refuses any other.
        BadInput{"BadLocationWord", {"load-drive", "2", "--from", "attic"}, 2,
                 "--from: takes default, right, left or printer, not \"attic\""},
        BadInput{"SourceTheCallDoesNotTake", {"load-printer", "2", "--from", "printer"}, 2,
                 "--from: takes default, right or left, not \"printer\""},
        BadInput{"DestinationTheCallDoesNotTake", {"unload-printer", "2", "--to", "printer"}, 2,
                 "--to: takes default, right, left or reject, not \"printer\""},
        BadInput{"MoveFromAPlaceNoBin", {"move", "2", "printer", "left"}, 2, "FROM: takes right or left, not \"printer\""},
        BadInput{"MoveToItself", {"move", "2", "left", "left"}, 2, "not from the left bin to itself"},
        BadInput{"PrinterAsPublishOutput", {"publish", "2", "--output", "printer"}, 2,
                 "--output: takes default, left or reject, not \"printer\""},
        BadInput{"BadKioskValue", {"options", "1", "--kiosk", "maybe"}, 2, "--kiosk: takes on or off, not \"maybe\""},
        // An output the run also takes blank discs from.
        BadInput{"OutputOnTheInputBin", {"publish", "2", "--output", "right"}, 2, "--output: takes default, left or reject, not \"right\""},
        BadInput{"KioskOutputLeft", {"publish", "1", "--output", "left"}, 2, "--output left: in kiosk mode both bins are inputs"},
        BadInput{"KioskOutputRight", {"publish", "1", "--output", "right"}, 2, "--output: takes default, left or reject"},
        BadInput{"KioskOptionWithOutputLeft", {"publish", "2", "--kiosk", "--output", "left"}, 2, "in kiosk mode both bins"},
        BadInput{"ScenarioOutputOnTheInputBin", {"--sim", Scenario("output_on_input"), "publish"}, 4,
                 "the scenario's publish output right: the right bin is the input"},
        BadInput{"FailPastTheDiscs", {"publish", "--discs", "3", "--fail", "2,4"}, 2, "--fail 4: the run has discs 1 to 3"},
        BadInput{"FailPastTheOneDisc", {"publish", "--discs", "1", "--fail", "2"}, 2, "--fail 2: the run has only disc 1"},
        BadInput{"MalformedScenario", {"--sim", Scenario("broken"), "list"}, 4, "is not valid JSON: line 2"},
        BadInput{"UnknownFaultKind", {"--sim", Scenario("bad_fault"), "list"}, 4,
                 "robots[0].faults[0]: unknown fault kind \"gremlins\""},
        // A misspelt key would leave its setting at the default unseen.
        BadInput{"UnknownScenarioKey", {"--sim", Scenario("unknown_key"), "list"}, 4,
                 "robots[0]: unknown key 'rihgt' (did you mean 'right'?)"},
        BadInput{"UnknownKeyOfTheCommandLines", {"--sim", Scenario("unknown_own_key"), "list"}, 4,
                 "robots[0].operator_moves[0]: unknown key 'cuont' (did you mean 'count'? its keys: from, to, count)"},
        BadInput{"MissingScenarioFile", {"--sim", Scenario("missing"), "list"}, 4,
                 "cannot read the scenario file " + Scenario("missing") + ": No such file or directory"},
        BadInput{"ScenarioIsAFolder", {"--sim", DISCROBOT_CLI_SCENARIOS, "list"}, 4, "it is a folder"},
        BadInput{"UnwritableLog", {"--log", "/nonexistent/dir/x.log", "list"}, 4,
                 "cannot write the log file /nonexistent/dir/x.log: No such file or directory"},
        BadInput{"LogIsAFolder", {"--log", DISCROBOT_CLI_SCENARIOS, "list"}, 4, "it is a folder"},
        BadInput{"SetWithoutValues", {"printer-settings", "set", "1"}, 2, "needs --resolution"},
        BadInput{"UnknownPrinter", {"printer-settings", "get", "Nowhere"}, 3, "no robot named \"Nowhere\""},
        BadInput{"UnknownOption", {"list", "--frobnicate"}, 2, "--frobnicate"},
        BadInput{"StateWithoutTheSimulator", {"--no-sim", "--sim-reset", "list"}, 2, "--sim-reset is for the simulator"},
        BadInput{"StateInAFolderThatIsNot", {"--sim-state", "/nonexistent/dir/robots", "list"}, 4,
                 "cannot keep the simulated robots in /nonexistent/dir/robots: there is no folder /nonexistent/dir"},
        BadInput{"ControlBytesInAnArgument", {"list", "--frob\nnicate\r"}, 2, "--frob\\x0Anicate\\x0D"},
        // Seconds that are not a number, or do not fit the millisecond clock.
        BadInput{"TimeoutNotANumber", {"load-drive", "2", "--timeout", "nan"}, 2, "--timeout: takes robot seconds"},
        BadInput{"TimeoutInfinite", {"load-drive", "2", "--timeout", "inf"}, 2, "--timeout: takes robot seconds"},
        BadInput{"TimeoutNegative", {"load-drive", "2", "--timeout", "-1"}, 2, "--timeout: takes robot seconds"},
        BadInput{"TimeoutBeyondTheClock", {"move", "2", "right", "left", "--timeout", "4294968"}, 2, "not \"4294968\""},
        BadInput{"TimeoutBeyondADouble", {"load-drive", "2", "--timeout", "1e400"}, 2, "--timeout: takes robot seconds"},
        BadInput{"WatchForNotANumber", {"status", "2", "--watch", "--for", "nan"}, 2, "--for: takes robot seconds"},
        BadInput{"WatchForNegative", {"status", "2", "--watch", "--for", "-1"}, 2, "--for: takes robot seconds"},
        BadInput{"SpeedNotANumber", {"--speed", "nan", "list"}, 2, "--speed: takes 0 or robot seconds"},
        BadInput{"SpeedTooSlow", {"--speed", "1e-9", "list"}, 2, "--speed: takes 0 or robot seconds"},
        BadInput{"ScenarioNumberBeyondADouble", {"--sim", Scenario("huge_number"), "list"}, 4,
                 "number overflow parsing '1e400'"},
        BadInput{"ScenarioPublishSettingOfTheWrongType", {"--sim", Scenario("bad_publish"), "publish"}, 4,
                 "\"discs\" must be a whole number"},
        // A count is digits alone, read one way by the simulator's keys and
        // the command line's.
        BadInput{"ScenarioCountMinusZero", {"--sim", Scenario("minus_zero"), "list"}, 4,
                 "\"right\" is written -0; a count is digits alone"},
        BadInput{"ScenarioCountWithAnExponent", {"--sim", Scenario("exponent_count"), "list"}, 4,
                 "\"right\" must be a whole number of 0 or more"},
        BadInput{"ScenarioOwnCountWithAFraction", {"--sim", Scenario("fraction_count"), "list"}, 4,
                 "an operator move is {\"from\": place, \"to\": place, \"count\": n}"}),
    CaseName<BadInput>);

// ---- Queries ----------------------------------------------------------------

TEST(Queries, ListShowsEachRobotWithModelStateAndBins) {
  const Ran text = Discrobot({"list"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "2 robots on the simulator (the built-in scenario, virtual time)"));
  EXPECT_TRUE(Contains(text.out, "Quillon Pro on USB001    Quillon Pro   idle   kiosk"));

  const Ran json = Discrobot({"--json", "list"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json list = json.Last("list");
  ASSERT_EQ(list["robots"].size(), 2u);
  EXPECT_EQ(list["robots"][0]["robot"], "Quillon Pro on USB001");
  EXPECT_EQ(list["robots"][0]["kiosk"], true);
  EXPECT_EQ(list["robots"][0]["output"], "reject");
  EXPECT_EQ(list["robots"][1]["model"], "Quillon Plus");
  // The disc numbers MovementTest expects fit these counts: 5 discs on the left are 1 to 5, 25 on
  // the right are 6 to 30.
  EXPECT_EQ(list["robots"][1]["discs"]["right"], 25);
  EXPECT_EQ(list["robots"][1]["discs"]["left"], 5);
}

// Queue names in any alphabet come out whole, as text and as JSON, and a
// part of one names its robot. On Windows the program runs on UTF-8 as its
// code page, and the console is written in UTF-16 (cli_windows_test.cpp).
TEST(Queries, NamesInAnyAlphabetComeOutWhole) {
  const std::string first = "Quillon Pro p\u00e5 USB001", second = "\u0141\u00f3d\u017a \u5149\u76d8 USB002";
  const Ran json = Discrobot({"--sim", Scenario("names"), "--json", "list"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json robots = json.Last("list")["robots"];
  ASSERT_EQ(robots.size(), 2u) << json.out;
  EXPECT_EQ(robots[0]["robot"], first);
  EXPECT_EQ(robots[1]["robot"], second);
  const Ran text = Discrobot({"--sim", Scenario("names"), "list"});
  EXPECT_TRUE(Contains(text.out, "  1  " + first + " ")) << text.out;
  EXPECT_TRUE(Contains(text.out, "  2  " + second + " ")) << text.out;
  const Ran status = Discrobot({"--sim", Scenario("names"), "--json", "status", "\u5149\u76d8"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.Last("status")["robot"], second);
}

TEST(Queries, StatusInfoAndOptions) {
  const Ran status = Discrobot({"--json", "status", "USB002"});
  ASSERT_EQ(status.status, 0) << status.err;
  const nlohmann::json st = status.Last("status");
  EXPECT_EQ(st["robot"], "Quillon Plus on USB002");
  EXPECT_EQ(st["state"], "idle");
  EXPECT_EQ(st["printer_tray"], "I");
  EXPECT_EQ(st["arm"], "home");
  EXPECT_EQ(st["bins"]["right"], 25);

  const Ran info = Discrobot({"--json", "info", "1"});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json in = info.Last("info");
  EXPECT_EQ(in["model_kind"], 4);
  EXPECT_EQ(in["robot_type"], "E");
  EXPECT_TRUE(Contains(in["driver_file"].get<std::string>(), "\\3\\Qzt2_PgL.prn"));

  // The two runs use different robots; robot 1 is listed in kiosk mode at the start, so switching
  // it off is a real change.
  const Ran on = Discrobot({"--json", "options", "2", "--kiosk", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.Last("options")["kiosk"], true);
  const Ran off = Discrobot({"options", "1", "--kiosk", "off"});
  EXPECT_TRUE(Contains(off.out, "kiosk mode off"));
}

TEST(Queries, WatchShowsTheCoverOpeningAndClosing) {
  const Ran watch = Discrobot({"--sim", Scenario("cover"), "--speed", "0", "--json", "status", "--watch", "--for", "10"});
  ASSERT_EQ(watch.status, 0) << watch.err;
  std::vector<uint32_t> errors;
  for (const nlohmann::json &j : watch.Objects())
    if (j["event"] == "status" && (errors.empty() || errors.back() != j["error"].get<uint32_t>()))
      errors.push_back(j["error"]);
  EXPECT_EQ(errors, (std::vector<uint32_t>{0, 15, 0}));
}

// ---- Movements ------------------------------------------------------------

struct Movement {
  std::string name;
  std::vector<std::string> args;
  // The simulator's number of the disc that should move, the top one of the source bin.
  uint32_t disc;
  // Worded as in the end event, such as "right bin", not as the command line's "right".
  std::string from, to;
};
void PrintTo(const Movement &c, std::ostream *os) { *os << c.name; }

class MovementTest : public ::testing::TestWithParam<Movement> {};

TEST_P(MovementTest, FollowsTheJobToItsEndAndSaysWhichDiscWentWhere) {
  const Movement &m = GetParam();
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), m.args.begin(), m.args.end());
  const Ran ran = Discrobot(args);
  ASSERT_EQ(ran.status, 0) << ran.err << ran.out;
  const nlohmann::json end = ran.Last("end");
  EXPECT_EQ(end["ok"], true);
  ASSERT_EQ(end["moved"].size(), 1u) << end.dump();
  EXPECT_EQ(end["moved"][0]["disc"], m.disc);
  EXPECT_EQ(end["moved"][0]["from"], m.from);
  EXPECT_EQ(end["moved"][0]["to"], m.to);
  EXPECT_FALSE(ran.Last("command").is_null()) << "the commands sent are events";
}

// The second robot: discs 1-5 in the left bin, 6-30 in the right, top last.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovementTest,
    ::testing::Values(Movement{"LoadDrive", {"load-drive", "2"}, 30, "right bin", "recorder"},
                      Movement{"LoadDriveFromLeft", {"load-drive", "2", "--from", "left"}, 5, "left bin", "recorder"},
                      Movement{"LoadPrinterFromRight", {"load-printer", "2", "--from", "right"}, 30, "right bin", "printer"},
                      Movement{"MoveRightToLeft", {"move", "2", "right", "left"}, 30, "right bin", "left bin"},
                      Movement{"MoveLeftToReject", {"move", "2", "left", "reject"}, 5, "left bin", "reject"}),
    CaseName<Movement>);

TEST(Movements, TextTellsHowTheJobEnded) {
  // No --from is given and the disc comes from the right bin: that is the default source, with
  // disc 30 on top.
  const Ran ran = Discrobot({"load-drive", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Contains(ran.out, "load-drive: sent MOVE_RIGHTBIN_TO_RECORDER"));
  EXPECT_TRUE(Contains(ran.out, "load-drive: done after"));
  EXPECT_TRUE(Contains(ran.out, "disc 30 right bin -> recorder"));
}

TEST(Movements, ARobotErrorEndsTheCommandUnlessARetryClearsIt) {
  // The printer is empty: nothing to pick there.
  const Ran failed = Discrobot({"unload-printer", "2"});
  // 6 is the status of a command that a robot error ended, here and in the publishing tests.
  EXPECT_EQ(failed.status, 6);
  EXPECT_TRUE(Contains(failed.out, "16 SYSERR_NOT_PICKED_AT_PRINTER"));

  // A mispick from the bin: the job waits in the error; cleared once by
  // the host, it goes on and the disc is moved.
  const Ran stuck = Discrobot({"--sim", Scenario("mispick"), "--json", "move", "right", "left"});
  EXPECT_EQ(stuck.status, 6);
  EXPECT_EQ(stuck.Last("end")["error_name"], "SYSERR_NOT_PICKED");
  const Ran cleared = Discrobot({"--sim", Scenario("mispick"), "--json", "move", "right", "left", "--retry", "1"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  const nlohmann::json end = cleared.Last("end");
  EXPECT_EQ(end["cleared"].size(), 1u);
  EXPECT_EQ(end["moved"][0]["to"], "left bin");
}

// A state file of the test's own, named after it.
std::string StateFile() {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char &c : name)
    if (c == '/') c = '_';
  return TempFolder() + "/" + name + ".state";
}

// Runs discrobot on the simulated robots kept in state.
Ran Kept(const std::string &state, std::vector<std::string> args) {
  args.insert(args.begin(), {"--sim-state", state});
  return Discrobot(args);
}

TEST(Movements, NoWaitLeavesTheJobToAProcessThatCancelStops) {
  const std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / ("discrobot-test-" + std::to_string(ThisProcess()));
  std::filesystem::create_directories(runtime);
  const char *was = std::getenv(RuntimeVariable().c_str());
  const std::string before = was ? was : "";
  SetVariable(RuntimeVariable(), runtime.string().c_str());
  const std::string state = StateFile();
  // Paced, so that the job lasts long enough to be cancelled.
  const Ran started = Kept(state, {"--json", "--speed", "2", "load-drive", "2", "--no-wait"});
  ASSERT_EQ(started.status, 0) << started.err;
  const int64_t pid = started.Last("started")["process"];
  EXPECT_FALSE(ProcessEnded(pid)) << "the job goes on after the command returned";
  // The process that carries the job on holds the simulated robots; status
  // answers beside it, from what it last saved, and says who holds them.
  const Ran meanwhile = Kept(state, {"status", "2"});
  EXPECT_EQ(meanwhile.status, 0) << meanwhile.err;
  EXPECT_TRUE(Contains(meanwhile.out, "held by discrobot process " + std::to_string(pid))) << meanwhile.out;
  // A movement still may not: the robots are that process's.
  const Ran moving = Kept(state, {"unload-drive", "2"});
  EXPECT_EQ(moving.status, 4);
  EXPECT_TRUE(Contains(moving.err, "in use by discrobot process " + std::to_string(pid))) << moving.err;
  const Ran cancel = Kept(state, {"--json", "cancel", "2"});
  EXPECT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_EQ(cancel.Last("cancel")["cancelled"], true);
  EXPECT_TRUE(ProcessEnded(pid)) << "the job's process has ended";
  // It kept the robots as its job left them, and let them go: the job's
  // command was sent in that process alone.
  const Ran after = Kept(state, {"--json", "status", "2"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_GE(after.Last("status")["counter4"].get<int>(), 1) << after.out;
  const nlohmann::json bins = after.Last("status")["bins"];
  EXPECT_EQ(bins["right"].get<int>() + bins["recorder"].get<int>() + bins["arm"].get<int>() +
                bins["floor"].get<int>(),
            25)
      << bins.dump();
  SetVariable(RuntimeVariable(), was ? before.c_str() : nullptr);
  std::filesystem::remove_all(runtime);
}

// ---- The simulated robots between commands --------------------------------------

// One command of a sequence on the same simulated robots: its exit status
// and a part of its output.
struct Said {
  std::vector<std::string> args;
  int status;
  std::string says;
  bool fresh = false;  // it says that it starts a fresh simulated world
};
struct Sequence {
  std::string name;
  std::vector<Said> commands;
  // The user's own files, one per scenario, rather than one --sim-state.
  bool user_files = false;
};
void PrintTo(const Sequence &c, std::ostream *os) { *os << c.name; }

class KeptTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(KeptTest, EachCommandFindsTheRobotsAsTheLastLeftThem) {
  const std::string state = StateFile();
  const std::string home = FreshStateHome();
  for (const Said &said : GetParam().commands) {
    const Ran ran = GetParam().user_files ? Discrobot(said.args, std::chrono::seconds(60), {.state_home = home})
                                          : Kept(state, said.args);
    std::string line;
    for (const std::string &arg : said.args) line += " " + arg;
    EXPECT_EQ(ran.status, said.status) << line << "\n" << ran.out << ran.err;
    EXPECT_TRUE(Contains(ran.out + ran.err, said.says)) << line << "\n" << ran.out << ran.err;
    EXPECT_EQ(ran.out.rfind("a fresh simulated world from ", 0) == 0, said.fresh) << line << "\n" << ran.out;
  }
}

const std::string kBench = "docs/examples/recorder-full.json";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptTest,
    ::testing::Values(
        Sequence{"ADiscLoadedIsInTheRecorderForStatus",
                 {{{"load-drive", "2"}, 0, "disc 30 right bin -> recorder", true},
                  {{"status", "2"}, 0, "bins       right 24, left 5, reject 0; in the printer 0, in the recorder 1"},
                  // One left there: the next load would drop its disc onto it.
                  {{"load-drive", "2", "--from", "left"}, 5, "the recorder holds disc 30 already"}}},
        // The scenario's one mispick struck in the first command: the robot
        // waits in its error, the next command clears it, and the fault
        // does not strike again.
        Sequence{"AnErrorIsClearedByTheNextCommand",
                 {{{"--sim", Scenario("mispick"), "move", "right", "left"}, 6, "8 SYSERR_NOT_PICKED", true},
                  {{"--sim", Scenario("mispick"), "status"}, 0, "error      8 SYSERR_NOT_PICKED"},
                  {{"--sim", Scenario("mispick"), "clear-error"}, 0, "error cleared; now idle"},
                  {{"--sim", Scenario("mispick"), "move", "right", "left"}, 0, "disc 10 right bin -> left bin"}}},
        Sequence{"PrinterSettingsStayChanged",
                 {{{"printer-settings", "set", "1", "--resolution", "1200"}, 0, "now  resolution 1200", true},
                  {{"printer-settings", "get", "1"}, 0, "resolution 1200, inner diameter 45"},
                  {{"printer-settings", "restore", "1"}, 0, "now  resolution 600"}}},
        Sequence{"ResetStartsFromTheScenario",
                 {{{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject", true},
                  {{"--sim-reset", "move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject"},
                  {{"move", "2", "right", "reject"}, 0, "disc 29 right bin -> reject"}}},
        // One file for the robots of one scenario, then another's: each
        // takes the other's place, and says so.
        Sequence{"AnotherScenarioInTheSameFileStartsAfresh",
                 {{{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject", true},
                  {{"--sim", Scenario("mispick"), "status"}, 0,
                   "are of the built-in scenario, and this command's take their place", true},
                  {{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject", true}}},
        // The user's own files: a file per scenario, each scenario's robots
        // kept while another's are used.
        Sequence{"EachScenarioKeepsItsOwnRobots",
                 {{{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject", true},
                  {{"--sim", Scenario("mispick"), "move", "right", "left"}, 6, "8 SYSERR_NOT_PICKED", true},
                  {{"move", "2", "right", "reject"}, 0, "disc 29 right bin -> reject"},
                  {{"--sim", Scenario("mispick"), "status"}, 0, "error      8 SYSERR_NOT_PICKED"}},
                 true},
        // Kiosk mode, which each discovery sets back to off, holds for the
        // commands after the one that set it: the unload's default is the
        // reject.
        Sequence{"KioskModeHoldsForTheCommandsAfter",
                 {{{"options", "2", "--kiosk", "on"}, 0, "(kept with the simulated robots", true},
                  {{"load-drive", "2"}, 0, "disc 30 right bin -> recorder"},
                  {{"unload-drive", "2"}, 0, "disc 30 recorder -> reject"},
                  {{"options", "2"}, 0, "kiosk mode on\n"},
                  {{"options", "2"}, 0, "as set in an earlier command and kept with the simulated robots"},
                  {{"list"}, 0, "Quillon Plus on USB002   Quillon Plus  idle   kiosk"},
                  {{"--sim-reset", "options", "2"}, 0, "kiosk mode off"}}},
        Sequence{"AMovementsKioskModeIsKept",
                 {{{"load-drive", "2", "--kiosk", "on"}, 0, "disc 30 right bin -> recorder", true},
                  {{"unload-drive", "2"}, 0, "disc 30 recorder -> reject"},
                  {{"load-drive", "2", "--kiosk", "off"}, 0, "disc 29 right bin -> recorder"},
                  {{"unload-drive", "2"}, 0, "disc 29 recorder -> left bin"},
                  {{"options", "1"}, 0, "kiosk mode on\n"}}},
        Sequence{"PrintNeedsADiscInThePrinter",
                 {{{"print", "1"}, 5, "no disc in the printer, so no label printed", true},
                  {{"load-printer", "1"}, 0, "disc 15 right bin -> printer"},
                  {{"print", "1"}, 0, "printing completed"},
                  {{"check-discs", "1"}, 0, "bins checked in 3.0 s: right bin 6 discs, left bin 8; now idle"}}}),
    CaseName<Sequence>);

TEST(Kept, ASecondCommandAtOnceIsRefusedAndTheStateStaysWhole) {
  const std::string state = StateFile();
  ASSERT_EQ(Kept(state, {"list"}).status, 0);
  const std::string before = ReadText(state);
  // Paced, so that the second command comes while the first one runs.
  Child first({"--sim-state", state, "--speed", "4", "load-drive", "2"});
  ASSERT_TRUE(first.WaitForLine([](const std::string &l) { return Contains(l, "a disc from the input bin"); },
                                std::chrono::seconds(30)));
  const Ran second = Kept(state, {"load-drive", "2", "--from", "left"});
  EXPECT_EQ(second.status, 4);
  ASSERT_EQ(second.ErrLines().size(), 1u) << second.err;
  EXPECT_TRUE(Contains(second.err, "the simulated robots' state " + state + " is in use by discrobot process " +
                                       std::to_string(first.pid())))
      << second.err;
  EXPECT_EQ(ReadText(state), before) << "the second command wrote nothing";
  const Ran ran = first.Finish(std::chrono::seconds(30));
  EXPECT_EQ(ran.status, 0) << ran.err;
  const Ran status = Kept(state, {"status", "2"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(Contains(status.out, "in the recorder 1")) << status.out;
}

TEST(Kept, AStateThatCannotBeUsedIsNamedWithTheWayOut) {
  const std::string state = StateFile();
  ASSERT_EQ(Kept(state, {"load-drive", "2"}).status, 0);
  const std::string good = ReadText(state);
  nlohmann::json newer = nlohmann::json::parse(good);
  newer["version"] = 99;
  nlohmann::json damaged = newer;
  damaged["version"] = 1;
  damaged["simulator"]["queues"][1]["robot"]["arm"] = "attic";  // the first robot, after the printer
  // Robots that cannot be: the second robot's recorder holds the disc it
  // was loaded with, and now another.
  nlohmann::json impossible = nlohmann::json::parse(good);
  nlohmann::json &discs = impossible["simulator"]["queues"][2]["robot"]["discs"];
  discs["recorder"].push_back(discs["right"].back());
  discs["right"].erase(discs["right"].size() - 1);
  // Numbers are digits alone: 1.0 is no version, -0 no count.
  nlohmann::json fraction = nlohmann::json::parse(good);
  fraction["version"] = 1.0;
  std::string signed_count = good;
  signed_count.replace(signed_count.find("\"picks\": ") + 9, 1, "-0");
  const std::pair<std::string, std::string> cases[] = {
      {"garbage", "it is not valid JSON"},
      {good.substr(0, good.size() / 2), "it is not valid JSON"},
      {newer.dump(), "it was written by another version of discrobot"},
      {damaged.dump(), "queue \"Quillon Pro on USB001\": \"arm\" must be one of"},
      {R"({"discrobot": 7})", "it is no state file of discrobot"},
      {impossible.dump(),
       "queue \"Quillon Plus on USB002\": the discs are not each of 1 to 30 once, with at most one in the arm, "
       "one in the printer and one in the recorder"},
      {fraction.dump(), "it was written by another version of discrobot"},
      {signed_count, "\"picks\" is written -0; a count is digits alone"},
  };
  for (const auto &[text, says] : cases) {
    std::ofstream(state, std::ios::binary | std::ios::trunc) << text;
    const Ran ran = Kept(state, {"status", "2"});
    EXPECT_EQ(ran.status, 4) << says;
    ASSERT_EQ(ran.ErrLines().size(), 1u) << ran.err;
    EXPECT_TRUE(Contains(ran.err, "the simulated robots' state " + state + " cannot be used: " + says)) << ran.err;
    EXPECT_TRUE(Contains(ran.err, "--sim-reset starts afresh from the scenario")) << ran.err;
    EXPECT_EQ(ReadText(state), text) << "the file is left as it was";
  }
  const Ran reset = Kept(state, {"--sim-reset", "status", "2"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_TRUE(Contains(reset.out, "in the recorder 0"));
  EXPECT_EQ(Kept(state, {"status", "2"}).status, 0) << "the file was written afresh";
}

// What a command writes, the next one loads: the job number at its top
// goes on from 1 (it came to 0 and was refused). And a state written
// before the robots' options were kept loads as it did.
TEST(Kept, EveryStateWrittenLoadsAgain) {
  const std::string state = StateFile();
  ASSERT_EQ(Kept(state, {"list"}).status, 0);
  nlohmann::json top = nlohmann::json::parse(ReadText(state));
  top["simulator"]["next_job"] = 4294967295u;
  std::ofstream(state, std::ios::binary | std::ios::trunc) << top.dump(1);
  const Ran load = Kept(state, {"load-drive", "2"});
  EXPECT_EQ(load.status, 0) << load.err;
  const Ran status = Kept(state, {"status", "2"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_GT(nlohmann::json::parse(ReadText(state))["simulator"]["next_job"], 0);

  ASSERT_EQ(Kept(state, {"options", "2", "--kiosk", "on"}).status, 0);
  nlohmann::json before = nlohmann::json::parse(ReadText(state));
  ASSERT_TRUE(before.contains("robot_options"));
  before.erase("robot_options");
  std::ofstream(state, std::ios::binary | std::ios::trunc) << before.dump(1);
  const Ran old = Kept(state, {"options", "2"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(Contains(old.out, "kiosk mode off")) << old.out;
  EXPECT_TRUE(Contains(Kept(state, {"status", "2"}).out, "in the recorder 1"));
}

TEST(Kept, CtrlCKeepsTheRobotsAndTheirTime) {
  // The cover opens from the 2nd to the 6th second of the simulator's time:
  // a watch stopped after that keeps the time, and the next one sees the
  // cover closed throughout.
  const std::string state = StateFile();
  Child watch({"--sim-state", state, "--sim", Scenario("cover"), "--speed", "40", "status", "--watch"},
              {.interruptible = true});
  ASSERT_TRUE(watch.WaitForLine([](const std::string &l) { return Contains(l, "[    6.0 s]"); },
                                std::chrono::seconds(30)));
  watch.Interrupt();
  EXPECT_EQ(watch.Finish(std::chrono::seconds(30)).status, 130);
  const Ran again = Kept(state, {"--sim", Scenario("cover"), "--speed", "0", "--json", "status", "--watch", "--for", "10"});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const nlohmann::json &j : again.Objects()) EXPECT_EQ(j["error"], 0) << j.dump();
}

// ---- Publishing ---------------------------------------------------------------

// How many discs the summary finds in each place, the run's and others.
std::map<std::string, int> Counts(const nlohmann::json &summary) {
  std::map<std::string, int> counts;
  for (const nlohmann::json &p : summary["places"]) counts[p["place"]] = p["count"];
  return counts;
}

// Every disc the text names ("disc 5", "discs 1-4, 6-12"), by number.
std::set<int> NamedDiscs(const std::string &text) {
  static const std::regex name(R"(\bdiscs? (\d+(?:(?:-|, )\d+)*))");
  static const std::regex number(R"(\d+)");
  std::set<int> named;
  for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m) {
    const std::string list = (*m)[1];
    for (std::sregex_iterator n(list.begin(), list.end(), number); n != end; ++n) named.insert(std::stoi(n->str()));
  }
  return named;
}

TEST(Publish, TheBuiltInRunRecoversFromItsFaultsAndSortsEveryDisc) {
  const Ran ran = Discrobot({"--json", "publish"});
  // Disc 5's recording fails: a run with a rejected disc is not a clean one.
  ASSERT_EQ(ran.status, 8) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["ok"], false);
  EXPECT_EQ(summary["status"], 8);
  EXPECT_FALSE(summary.contains("stop")) << "it did not stop: it finished";
  EXPECT_EQ(summary["published"], 11);
  EXPECT_EQ(summary["rejected"], 1);
  EXPECT_EQ(summary["accounted"], true);
  // The mispick at the recorder, the empty right bin, the printer reset.
  const std::string recoveries = summary["recoveries"].dump();
  EXPECT_TRUE(Contains(recoveries, "no disc picked at the recorder")) << recoveries;
  EXPECT_TRUE(Contains(recoveries, "right bin empty: went on from the left bin")) << recoveries;
  EXPECT_TRUE(Contains(recoveries, "printer reset")) << recoveries;
  // Kiosk mode: every disc of the run leaves through the reject; the three
  // it did not take stay in the left bin.
  for (const nlohmann::json &d : summary["per_disc"]) EXPECT_EQ(d["place"], "reject") << d.dump();
  EXPECT_EQ(Counts(summary), (std::map<std::string, int>{{"left bin", 3}, {"reject", 12}}));
}

// Kiosk mode puts published and failed discs in the same pile: the failed
// one is never printed, and the run says which it is, by the one name a
// disc has in the run.
TEST(Publish, AKioskRunTellsTheFailedDiscApartByItsName) {
  const Ran json = Discrobot({"--json", "publish"});
  ASSERT_EQ(json.status, 8) << json.err;
  std::set<int> printed;
  for (const nlohmann::json &j : json.Objects())
    if (j["event"] == "printed") printed.insert(j["disc"].get<int>());
  EXPECT_EQ(printed.size(), 11u);
  EXPECT_EQ(printed.count(5), 0u) << "the failed disc goes to the reject unprinted";
  EXPECT_EQ(json.Last("summary")["per_disc"][4]["fate"], "rejected");

  const Ran text = Discrobot({"publish"});
  ASSERT_EQ(text.status, 8) << text.err;
  EXPECT_TRUE(Contains(text.out, "disc 5: recording failed; to the reject, unprinted"));
  EXPECT_TRUE(Contains(text.out, "reject       12: discs 1-4, 6-12 published; disc 5 rejected, unprinted"));
  EXPECT_TRUE(Contains(text.out, "1 (recording failed: disc 5)"));
  // The simulator numbers its 15 discs; the run's names go to 12 only.
  const std::set<int> named = NamedDiscs(text.out);
  EXPECT_EQ(*named.begin(), 1);
  EXPECT_EQ(*named.rbegin(), 12) << text.out;
}

// The text of a run's header and summary for one disc and for a few.
struct RunText {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> has, lacks;
  int status = 0;
};
void PrintTo(const RunText &c, std::ostream *os) { *os << c.name; }

class RunTextTest : public ::testing::TestWithParam<RunText> {};

TEST_P(RunTextTest, SaysItOnceAndInTheRightNumber) {
  const RunText &c = GetParam();
  std::vector<std::string> args = {"publish"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Ran ran = Discrobot(args);
  ASSERT_EQ(ran.status, c.status) << ran.err;
  for (const std::string &part : c.has) EXPECT_TRUE(Contains(ran.out, part)) << part << "\n" << ran.out;
  for (const std::string &part : c.lacks) EXPECT_FALSE(Contains(ran.out, part)) << part << "\n" << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTextTest,
    ::testing::Values(
        RunText{"OneDisc", {"--discs", "1"},
                {"publishing 1 disc on", "\n  disc 1: the disc the run takes from the input\n", "54.4 s of robot time"},
                {"1 discs", "on average", "54.4 s each"}},
        RunText{"FailedDiscs", {"--discs", "3", "--fail", "1,3"},
                {"publishing 3 discs on", "\n  disc 1 to 3: the run's discs, in the order it takes them from the input\n",
                 "2 (recording failed: discs 1, 3)", "reject        3: disc 2 published; discs 1, 3 rejected, unprinted",
                 "left bin      8: not in the run"},
                {"disc no.", "next:"},
                8}),
    CaseName<RunText>);

TEST(Publish, OutputAndRejectsGoWhereTheyBelongAndTheTextEndsWithTheSummary) {
  const Ran ran = Discrobot({"--sim", Scenario("office"), "--json", "publish", "--retry", "1"});
  ASSERT_EQ(ran.status, 8) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 4);
  EXPECT_EQ(summary["rejected"], 1);
  std::map<std::string, std::string> fate_place = {{"published", "left bin"}, {"rejected", "reject"}};
  for (const nlohmann::json &d : summary["per_disc"]) EXPECT_EQ(d["place"], fate_place.at(d["fate"])) << d.dump();
  EXPECT_EQ(summary["per_disc"][2]["fate"], "rejected");
  // The five discs the run did not take stay in the right bin.
  for (const nlohmann::json &p : summary["places"]) {
    EXPECT_EQ(p["others"], p["place"] == "right bin" ? 5 : 0) << p.dump();
  }

  const Ran text = Discrobot({"--sim", Scenario("office"), "publish", "--retry", "1"});
  EXPECT_TRUE(Contains(text.out, "| discs published   | 4 of 5"));
  EXPECT_TRUE(Contains(text.out, "| discs rejected    | 1 (recording failed: disc 3)"));
  EXPECT_TRUE(Contains(text.out, "| errors recovered  | 2 (by the library 1, errors cleared 1)"));
  EXPECT_TRUE(Contains(text.out, "every disc accounted for"));
}

TEST(Publish, AnErrorThatClearingCannotHelpStopsTheRun) {
  const Ran ran = Discrobot({"--sim", Scenario("empty_bins"), "--json", "publish"});
  EXPECT_EQ(ran.status, 6);
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 2);
  EXPECT_EQ(summary["ending"], "stopped at disc 3 (load): robot error 3 SYSERR_DISC_OUT: the input bin is empty");
  EXPECT_EQ(summary["accounted"], true);
}

// A carriage stall as the printer tray is brought in before the disc goes
// to the printer: Robot_LoadPrinterFromDrive refuses (500) and the robot
// stands in its error. Cleared within --retry, the step is made again and
// the run goes on; past it, the run stops and names the disc, the step
// and the error.
struct StallCase {
  std::string name;
  std::string retry;
  int status;
  int published;
  std::string ending;
};
void PrintTo(const StallCase &c, std::ostream *os) { *os << c.name; }

class StallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallTest, ARefusedStepIsClearedAndMadeAgainWithinRetry) {
  const StallCase &c = GetParam();
  const Ran ran = Discrobot({"--sim", Scenario("tray_stall"), "--json", "publish", "--retry", c.retry});
  EXPECT_EQ(ran.status, c.status) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], c.published);
  EXPECT_TRUE(Contains(summary["ending"].get<std::string>(), c.ending)) << summary["ending"];
  EXPECT_EQ(summary["cleared"].size(), std::stoul(c.retry));
  EXPECT_EQ(ran.Last("clear")["refused"], "Robot_LoadPrinterFromDrive");
  EXPECT_EQ(summary["accounted"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallTest,
    ::testing::Values(StallCase{"ClearedTwice", "2", 0, 4, "finished"},
                      StallCase{"OneClearingTooFew", "1", 6, 1,
                                "stopped at disc 2 (to the printer): robot error 4 SYSERR_PRINTER_COMMUNICATION: "
                                "the printer does not answer (carriage stall); Robot_LoadPrinterFromDrive refused "
                                "with 500 RES_GENERAL_ERROR after 1 clearing (--retry 1)"}),
    CaseName<StallCase>);

TEST(Publish, RecordCommandDecidesEachDisc) {
  // Odd discs record well, even ones fail.
  const std::string odd = OnThisShell("test $((DISCROBOT_DISC % 2)) -eq 1",
                                      "if %DISCROBOT_DISC%==2 (exit 1) else if %DISCROBOT_DISC%==4 (exit 1)");
  const Ran ran = Discrobot({"--json", "publish", "2", "--discs", "4", "--record-cmd", odd});
  ASSERT_EQ(ran.status, 8) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 2);
  EXPECT_EQ(summary["rejected"], 2);
  std::vector<int> rejected;
  for (const nlohmann::json &d : summary.at("per_disc"))
    if (d.at("fate") == "rejected") rejected.push_back(d.at("disc").get<int>());
  EXPECT_EQ(rejected, (std::vector<int>{2, 4})) << summary.dump();
}

// ---- Ctrl-C -------------------------------------------------------------------

TEST(Interrupt, CtrlCCancelsThroughTheLibraryAndAccountsForEveryDisc) {
  // Paced so that the run lasts a few seconds of real time; no recording
  // time, so that the signal mostly lands in a job. On a loaded machine it
  // can land between two jobs, where there is nothing to cancel; the run is
  // then tried again, and every run must still account for every disc.
  bool cancelled_in_a_job = false;
  for (int attempt = 0; attempt < 5 && !cancelled_in_a_job; ++attempt) {
    Child child({"--json", "--speed", "100", "publish", "--record-ms", "0"}, {.interruptible = true});
    ASSERT_TRUE(child.WaitForLine([](const std::string &l) { return Contains(l, "\"published\""); },
                                  std::chrono::seconds(60)));
    child.Interrupt();
    const Ran ran = child.Finish(std::chrono::seconds(60));
    EXPECT_EQ(ran.status, 130) << ran.err;
    const nlohmann::json summary = ran.Last("summary");
    EXPECT_EQ(summary["ending"], "cancelled by Ctrl-C");
    EXPECT_EQ(summary["accounted"], true);
    int discs = 0;
    for (const auto &[place, count] : Counts(summary)) discs += count;
    EXPECT_EQ(discs, 15);
    EXPECT_LT(summary["published"].get<int>(), 12);
    cancelled_in_a_job = !ran.Last("cancelling").is_null();
  }
  EXPECT_TRUE(cancelled_in_a_job) << "cancelled through the library, in a job";
}

TEST(Interrupt, TheTextSaysWhereEveryDiscIs) {
  Child child({"--speed", "200", "publish"}, {.interruptible = true});
  ASSERT_TRUE(child.WaitForLine([](const std::string &l) { return Contains(l, "published in"); },
                                std::chrono::seconds(60)));
  child.Interrupt();
  const Ran ran = child.Finish(std::chrono::seconds(60));
  EXPECT_EQ(ran.status, 130);
  EXPECT_TRUE(Contains(ran.out, "publishing run cancelled by Ctrl-C"));
  EXPECT_TRUE(Contains(ran.out, "where every disc is:"));
  EXPECT_TRUE(Contains(ran.out, "every disc accounted for"));
}

// ---- Trace and log ------------------------------------------------------------

TEST(Trace, IsChromeTraceJsonWithTheRunsTimeline) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("discrobot-trace-" + std::to_string(ThisProcess()) + ".json")).string();
  const Ran ran = Discrobot({"--trace", path, "publish", "--discs", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const nlohmann::json trace = nlohmann::json::parse(ReadText(path), nullptr, false);
  std::filesystem::remove(path);
  ASSERT_FALSE(trace.is_discarded());
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::map<std::string, int> categories;
  for (const nlohmann::json &e : trace["traceEvents"]) {
    ASSERT_TRUE(e.contains("ph") && e.contains("pid")) << e.dump();
    if (e["ph"] != "M") {
      EXPECT_TRUE(e["ts"].is_number_unsigned()) << e.dump();
      ++categories[e["cat"].get<std::string>()];
    }
    if (e["ph"] == "X") {
      EXPECT_TRUE(e["dur"].is_number_unsigned()) << e.dump();
    }
  }
  for (const char *cat : {"host", "command", "poll", "robot", "callback"})
    EXPECT_GT(categories[cat], 0) << cat;
}

std::string TempPath(const std::string &name) {
  return (std::filesystem::temp_directory_path() / ("discrobot-" + name + "-" + std::to_string(ThisProcess()))).string();
}

// A trace file as a viewer reads it: one JSON object with its events, each
// slice with its length (null when the file is not whole).
nlohmann::json ReadTrace(const std::string &path) {
  nlohmann::json trace = nlohmann::json::parse(ReadText(path), nullptr, false);
  if (trace.is_discarded() || !trace.is_object() || !trace["traceEvents"].is_array()) return nullptr;
  for (const nlohmann::json &e : trace["traceEvents"])
    if (!e.contains("ph") || (e["ph"] == "X" && !e["dur"].is_number_unsigned())) return nullptr;
  return trace;
}

TEST(Trace, IsAWholeFileWhenTheRunStopsOnAnError) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a robot error the host cannot clear", {"--sim", Scenario("empty_bins"), "publish"}, 6},
      {"an option refused once the robots are found", {"publish", "--output", "printer"}, 2},
  };
  const std::string path = TempPath("trace-error.json");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--trace", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = Discrobot(args);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_FALSE(ReadTrace(path).is_null()) << ReadText(path);
  }
  std::filesystem::remove(path);
}

// Ctrl-C ends the run through the library and the trace with it. A second
// one ends the process at once (here while a recording command goes on,
// which the first does not stop), and the file still ends as a whole.
TEST(Trace, IsAWholeFileAfterCtrlCOnceOrTwice) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *after;  // the line the first Ctrl-C comes after
    int signals;
  };
  const Case cases[] = {
      {"once, during a job", {"--speed", "200", "publish"}, "published in", 1},
      // On Windows the console's Ctrl-C reaches the recording command too,
      // which then ends with the first.
      {"twice, during a recording",
       {"publish", "--record-cmd", OnThisShell("exec sleep 20 >/dev/null 2>&1", "ping -n 21 127.0.0.1 >NUL")},
       "in the recorder",
       2},
  };
  const std::string path = TempPath("trace-interrupt.json");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--trace", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    Child child(args, {.interruptible = true});
    ASSERT_TRUE(child.WaitForLine([&](const std::string &l) { return Contains(l, c.after); },
                                  std::chrono::seconds(60)));
    // The recording command has started by then. (Wine loses a console's
    // Ctrl-C that comes while the program is starting it.)
    std::this_thread::sleep_for(std::chrono::milliseconds(c.signals > 1 ? 500 : 0));
    for (int i = 0; i < c.signals; ++i) {
      // Two signals at once would be taken as one.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      child.Interrupt();
    }
    const Ran ran = child.Finish(std::chrono::seconds(60));
    EXPECT_EQ(ran.status, 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "not ended at once";
    const nlohmann::json trace = ReadTrace(path);
    ASSERT_FALSE(trace.is_null()) << ReadText(path).substr(0, 2000);
    // What came before the signal is in it: the first disc's way.
    EXPECT_TRUE(Contains(trace["traceEvents"].dump(), "\"name\":\"disc 1: load\""));
  }
  std::filesystem::remove(path);
}

TEST(Log, TheUsersFileGetsTheLinesUpToItsLevel) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("discrobot-log-" + std::to_string(ThisProcess()) + ".log")).string();
  std::filesystem::remove(path);
  ASSERT_EQ(Discrobot({"--log", path, "--log-level", "1", "load-drive", "2"}).status, 0);
  const std::string quiet = ReadText(path);
  std::filesystem::remove(path);
  ASSERT_EQ(Discrobot({"--log", path, "--log-level", "3", "load-drive", "2"}).status, 0);
  const std::string full = ReadText(path);
  std::filesystem::remove(path);
  // The calls the host makes, each with its robot's name, come at level 3;
  // an error-only log of a run without errors names no robot.
  EXPECT_FALSE(Contains(quiet, "Quillon Plus on USB002")) << quiet;
  EXPECT_TRUE(Contains(full, "Quillon Plus on USB002, 0, 0, 0, 0")) << full;
}

// ---- Long runs ---------------------------------------------------------------

// The peak memory of a child as wait4 reports it: POSIX systems only. What
// the host keeps per disc is the same code on Windows.
#ifndef _WIN32

// A sanitizer's own bookkeeping (freed memory held back, shadow memory) is
// what a sanitized build's peak would measure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The program started with its output thrown away.
pid_t StartQuiet(const std::vector<std::string> &args) {
  const std::string state_home = FreshStateHome();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    const int null_fd = open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, fd);
    std::string binary = Binary();
    std::vector<std::string> copies(args);
    std::vector<char *> argv = {binary.data()};
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A child's exit status and its peak resident memory (KiB).
std::pair<int, long> Reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// A run of twenty times the discs holds about what a short one holds, with
// a trace and without: nothing is kept per disc. The four runs go at once.
TEST(LongRun, HoldsNoMoreMemoryThanAShortOne) {
  if (kSanitized) GTEST_SKIP() << "a sanitized build measures the sanitizer's memory";
  struct Run {
    const char *name;
    std::string discs, trace;
    pid_t pid = -1;
  };
  Run runs[] = {{"50 discs", "50", ""},
                {"1000 discs", "1000", ""},
                {"50 discs, traced", "50", TempPath("short-trace.json")},
                {"1000 discs, traced", "1000", TempPath("long-trace.json")}};
  for (Run &r : runs) {
    std::vector<std::string> args = {"--sim", Scenario("long_run")};
    if (!r.trace.empty()) args.insert(args.end(), {"--trace", r.trace});
    args.insert(args.end(), {"publish", "--discs", r.discs});
    r.pid = StartQuiet(args);
  }
  long peak[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto [status, kib] = Reap(runs[i].pid);
    EXPECT_EQ(status, 0) << runs[i].name;
    peak[i] = kib;
  }
  for (int i : {0, 2}) {
    SCOPED_TRACE(runs[i + 1].name);
    EXPECT_LT(static_cast<double>(peak[i + 1]), 1.5 * static_cast<double>(peak[i]))
        << peak[i + 1] << " KiB against " << peak[i] << " KiB for " << runs[i].name;
  }
  const nlohmann::json trace = ReadTrace(runs[3].trace);
  ASSERT_FALSE(trace.is_null());
  EXPECT_GT(trace["traceEvents"].size(), 20000u) << "every disc's events are in the file";
  for (const Run &r : runs)
    if (!r.trace.empty()) std::filesystem::remove(r.trace);
}
#endif

}  // namespace
}  // namespace cli_test
