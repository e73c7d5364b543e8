// The command line end to end, as a user runs it: exit statuses, the key
// lines of its output, its JSON, a publishing run with faults, Ctrl-C.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli_run.h"

namespace cli_test {
namespace {


bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// ---- The command line itself --------------------------------------------

TEST(CommandLine, HelpListsEveryCommandWithExamples) {
  const Ran help = Discrobot({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char *command :
       {"list", "status", "info", "options", "load-drive", "unload-drive", "load-printer",
        "unload-printer", "load-printer-from-drive", "move", "clear-error", "reset", "cancel", "tray",
        "wait-printing", "print", "check-discs", "printer-settings", "publish"}) {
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
  int status;
  std::string says;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, OneLineOnStandardErrorAndItsExitStatus) {
  const BadInput &bad = GetParam();
  const Ran ran = Discrobot(bad.args);
  EXPECT_EQ(ran.status, bad.status) << ran.err;
  ASSERT_EQ(ran.ErrLines().size(), 1u) << ran.err;
  EXPECT_TRUE(Contains(ran.err, bad.says)) << ran.err;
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
        BadInput{"NegativeRetry", {"move", "2", "right", "left", "--retry", "-1"}, 2, "--retry"},
        BadInput{"BadLocationWord", {"load-drive", "2", "--from", "attic"}, 2, "bad source \"attic\""},
        BadInput{"PairTheLibraryRefuses", {"move", "2", "left", "left"}, 5, "515 RES_INVALID_LOCATION"},
        BadInput{"DestinationTheLibraryRefuses", {"unload-printer", "2", "--to", "printer"}, 5, "515 RES_INVALID_LOCATION"},
        BadInput{"PrinterAsPublishOutput", {"publish", "2", "--output", "printer"}, 2, "cannot be the printer"},
        BadInput{"MalformedScenario", {"--sim", Scenario("broken"), "list"}, 4, "is not valid JSON: line 2"},
        BadInput{"UnknownFaultKind", {"--sim", Scenario("bad_fault"), "list"}, 4, "unknown fault kind \"gremlins\""},
        BadInput{"MissingScenarioFile", {"--sim", Scenario("missing"), "list"}, 4, "cannot read the scenario file"},
        BadInput{"UnwritableLog", {"--log", "/nonexistent/dir/x.log", "list"}, 4, "cannot write the log file"},
        BadInput{"LogLevelOutOfRange", {"--log-level", "9", "list"}, 2, "--log-level"},
        BadInput{"BadKioskValue", {"options", "1", "--kiosk", "maybe"}, 2, "--kiosk"},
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
                 "\"discs\" must be a whole number"}),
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
  EXPECT_EQ(list["robots"][1]["discs"]["right"], 25);
  EXPECT_EQ(list["robots"][1]["discs"]["left"], 5);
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
    if (errors.empty() || errors.back() != j["error"].get<uint32_t>()) errors.push_back(j["error"]);
  EXPECT_EQ(errors, (std::vector<uint32_t>{0, 15, 0}));
}

// ---- Movements ------------------------------------------------------------

struct Movement {
  std::string name;
  std::vector<std::string> args;
  uint32_t disc;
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
  const Ran ran = Discrobot({"load-drive", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Contains(ran.out, "load-drive: sent MOVE_RIGHTBIN_TO_RECORDER"));
  EXPECT_TRUE(Contains(ran.out, "load-drive: done after"));
  EXPECT_TRUE(Contains(ran.out, "disc 30 right bin -> recorder"));
}

TEST(Movements, ARobotErrorEndsTheCommandUnlessARetryClearsIt) {
  // The printer is empty: nothing to pick there.
  const Ran failed = Discrobot({"unload-printer", "2"});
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

// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool Ended(int pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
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
      std::filesystem::temp_directory_path() / ("discrobot-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string state = StateFile();
  // Paced, so that the job lasts long enough to be cancelled.
  const Ran started = Kept(state, {"--json", "--speed", "2", "load-drive", "2", "--no-wait"});
  ASSERT_EQ(started.status, 0) << started.err;
  const int pid = started.Last("started")["process"];
  EXPECT_FALSE(Ended(pid)) << "the job goes on after the command returned";
  // The process that carries the job on holds the simulated robots.
  const Ran meanwhile = Kept(state, {"status", "2"});
  EXPECT_EQ(meanwhile.status, 4);
  EXPECT_TRUE(Contains(meanwhile.err, "in use by discrobot process " + std::to_string(pid))) << meanwhile.err;
  const Ran cancel = Kept(state, {"--json", "cancel", "2"});
  EXPECT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_EQ(cancel.Last("cancel")["cancelled"], true);
  EXPECT_TRUE(Ended(pid)) << "the job's process has ended";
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
  std::filesystem::remove_all(runtime);
}

// ---- The simulated robots between commands --------------------------------------

// One command of a sequence on the same simulated robots: its exit status
// and a part of its output.
struct Said {
  std::vector<std::string> args;
  int status;
  std::string says;
};
struct Sequence {
  std::string name;
  std::vector<Said> commands;
};
void PrintTo(const Sequence &c, std::ostream *os) { *os << c.name; }

class KeptTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(KeptTest, EachCommandFindsTheRobotsAsTheLastLeftThem) {
  const std::string state = StateFile();
  for (const Said &said : GetParam().commands) {
    const Ran ran = Kept(state, said.args);
    std::string line;
    for (const std::string &arg : said.args) line += " " + arg;
    EXPECT_EQ(ran.status, said.status) << line << "\n" << ran.out << ran.err;
    EXPECT_TRUE(Contains(ran.out + ran.err, said.says)) << line << "\n" << ran.out << ran.err;
  }
}

const std::string kBench = "docs/examples/recorder-full.json";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptTest,
    ::testing::Values(
        Sequence{"ADiscLoadedIsInTheRecorderForStatus",
                 {{{"load-drive", "2"}, 0, "disc 30 right bin -> recorder"},
                  {{"status", "2"}, 0, "bins       right 24, left 5, reject 0; in the printer 0, in the recorder 1"},
                  {{"load-drive", "2", "--from", "left"}, 6, "robot error"}}},
        // The scenario's one mispick struck in the first command: the robot
        // waits in its error, the next command clears it, and the fault
        // does not strike again.
        Sequence{"AnErrorIsClearedByTheNextCommand",
                 {{{"--sim", Scenario("mispick"), "move", "right", "left"}, 6, "8 SYSERR_NOT_PICKED"},
                  {{"--sim", Scenario("mispick"), "status"}, 0, "error      8 SYSERR_NOT_PICKED"},
                  {{"--sim", Scenario("mispick"), "clear-error"}, 0, "error cleared; now idle"},
                  {{"--sim", Scenario("mispick"), "move", "right", "left"}, 0, "disc 10 right bin -> left bin"}}},
        Sequence{"PrinterSettingsStayChanged",
                 {{{"printer-settings", "set", "1", "--resolution", "1200"}, 0, "now  resolution 1200"},
                  {{"printer-settings", "get", "1"}, 0, "resolution 1200, inner diameter 45"},
                  {{"printer-settings", "restore", "1"}, 0, "now  resolution 600"}}},
        Sequence{"ResetStartsFromTheScenario",
                 {{{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject"},
                  {{"--sim-reset", "move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject"},
                  {{"move", "2", "right", "reject"}, 0, "disc 29 right bin -> reject"}}},
        // Robots of one scenario, then another's: each is started afresh
        // when it is named after the other.
        Sequence{"AnotherScenarioStartsAfresh",
                 {{{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject"},
                  {{"--sim", Scenario("mispick"), "status"}, 0, "bins       right 10"},
                  {{"move", "2", "right", "reject"}, 0, "disc 30 right bin -> reject"}}},
        Sequence{"PrintNeedsADiscInThePrinter",
                 {{{"print", "1"}, 5, "no disc in the printer, so no label printed"},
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
  const std::pair<std::string, std::string> cases[] = {
      {"garbage", "it is not valid JSON"},
      {good.substr(0, good.size() / 2), "it is not valid JSON"},
      {newer.dump(), "it was written by another version of discrobot"},
      {damaged.dump(), "queue \"Quillon Pro on USB001\": \"arm\" must be one of"},
      {R"({"discrobot": 7})", "it is no state file of discrobot"},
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

TEST(Kept, CtrlCKeepsTheRobotsAndTheirTime) {
  // The cover opens from the 2nd to the 6th second of the simulator's time:
  // a watch stopped after that keeps the time, and the next one sees the
  // cover closed throughout.
  const std::string state = StateFile();
  Child watch({"--sim-state", state, "--sim", Scenario("cover"), "--speed", "40", "status", "--watch"});
  ASSERT_TRUE(watch.WaitForLine([](const std::string &l) { return Contains(l, "[    6.0 s]"); },
                                std::chrono::seconds(30)));
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Finish(std::chrono::seconds(30)).status, 130);
  const Ran again = Kept(state, {"--sim", Scenario("cover"), "--speed", "0", "--json", "status", "--watch", "--for", "10"});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const nlohmann::json &j : again.Objects()) EXPECT_EQ(j["error"], 0) << j.dump();
}

// ---- Publishing ---------------------------------------------------------------

// Where each disc ended, by the simulator's numbers.
std::map<uint32_t, std::string> Places(const nlohmann::json &summary) {
  std::map<uint32_t, std::string> places;
  for (const nlohmann::json &p : summary["places"]) places[p["disc"]] = p["place"];
  return places;
}

TEST(Publish, TheBuiltInRunRecoversFromItsFaultsAndSortsEveryDisc) {
  const Ran ran = Discrobot({"--json", "publish"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 11);
  EXPECT_EQ(summary["rejected"], 1);
  EXPECT_EQ(summary["accounted"], true);
  // The mispick at the recorder, the empty right bin, the printer reset.
  const std::string recoveries = summary["recoveries"].dump();
  EXPECT_TRUE(Contains(recoveries, "no disc picked at the recorder")) << recoveries;
  EXPECT_TRUE(Contains(recoveries, "right bin empty: went on from the left bin")) << recoveries;
  EXPECT_TRUE(Contains(recoveries, "printer reset")) << recoveries;
  // Kiosk mode: every disc of the run leaves through the reject, the right
  // bin's seven first, then five from the top of the left bin.
  const auto places = Places(summary);
  ASSERT_EQ(places.size(), 15u);
  for (uint32_t disc = 1; disc <= 15; ++disc)
    EXPECT_EQ(places.at(disc), disc <= 3 ? "left bin" : "reject") << disc;
}

TEST(Publish, OutputAndRejectsGoWhereTheyBelongAndTheTextEndsWithTheSummary) {
  const Ran ran = Discrobot({"--sim", Scenario("office"), "--json", "publish", "--retry", "1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 4);
  EXPECT_EQ(summary["rejected"], 1);
  const auto places = Places(summary);
  std::map<std::string, std::string> fate_place = {{"published", "left bin"}, {"rejected", "reject"}};
  std::set<uint32_t> used;
  for (const nlohmann::json &d : summary["per_disc"]) {
    EXPECT_EQ(places.at(d["id"]), fate_place.at(d["fate"])) << d.dump();
    used.insert(d["id"].get<uint32_t>());
  }
  EXPECT_EQ(summary["per_disc"][2]["fate"], "rejected");
  for (const auto &[disc, place] : places) {
    if (used.count(disc) == 0) {
      EXPECT_EQ(place, "right bin") << disc;
    }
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
  EXPECT_TRUE(Contains(summary["ending"].get<std::string>(), "SYSERR_DISC_OUT"));
  EXPECT_EQ(summary["accounted"], true);
}

TEST(Publish, RecordCommandDecidesEachDisc) {
  // Odd discs record well, even ones fail.
  const Ran ran = Discrobot({"--json", "publish", "2", "--discs", "4", "--record-cmd",
                       "test $((DISCROBOT_DISC % 2)) -eq 1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const nlohmann::json summary = ran.Last("summary");
  EXPECT_EQ(summary["published"], 2);
  EXPECT_EQ(summary["rejected"], 2);
  EXPECT_EQ(summary["per_disc"][1]["fate"], "rejected");
}

// ---- Ctrl-C -------------------------------------------------------------------

TEST(Interrupt, CtrlCCancelsThroughTheLibraryAndAccountsForEveryDisc) {
  // Paced so that the run lasts a few seconds of real time; no recording
  // time, so that the signal mostly lands in a job. On a loaded machine it
  // can land between two jobs, where there is nothing to cancel; the run is
  // then tried again, and every run must still account for every disc.
  bool cancelled_in_a_job = false;
  for (int attempt = 0; attempt < 5 && !cancelled_in_a_job; ++attempt) {
    Child child({"--json", "--speed", "100", "publish", "--record-ms", "0"});
    ASSERT_TRUE(child.WaitForLine([](const std::string &l) { return Contains(l, "\"published\""); },
                                  std::chrono::seconds(60)));
    child.Signal(SIGINT);
    const Ran ran = child.Finish(std::chrono::seconds(60));
    EXPECT_EQ(ran.status, 130) << ran.err;
    const nlohmann::json summary = ran.Last("summary");
    EXPECT_EQ(summary["ending"], "cancelled by Ctrl-C");
    EXPECT_EQ(summary["accounted"], true);
    EXPECT_EQ(summary["places"].size(), 15u);
    EXPECT_LT(summary["published"].get<int>(), 12);
    cancelled_in_a_job = !ran.Last("cancelling").is_null();
  }
  EXPECT_TRUE(cancelled_in_a_job) << "cancelled through the library, in a job";
}

TEST(Interrupt, TheTextSaysWhereEveryDiscIs) {
  Child child({"--speed", "200", "publish"});
  ASSERT_TRUE(child.WaitForLine([](const std::string &l) { return Contains(l, "published in"); },
                                std::chrono::seconds(60)));
  child.Signal(SIGINT);
  const Ran ran = child.Finish(std::chrono::seconds(60));
  EXPECT_EQ(ran.status, 130);
  EXPECT_TRUE(Contains(ran.out, "publishing run cancelled by Ctrl-C"));
  EXPECT_TRUE(Contains(ran.out, "where every disc is:"));
  EXPECT_TRUE(Contains(ran.out, "every disc accounted for"));
}

// ---- Trace and log ------------------------------------------------------------

TEST(Trace, IsChromeTraceJsonWithTheRunsTimeline) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("discrobot-trace-" + std::to_string(getpid()) + ".json")).string();
  const Ran ran = Discrobot({"--trace", path, "publish", "--discs", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::ifstream file(path);
  const nlohmann::json trace = nlohmann::json::parse(file, nullptr, false);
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

TEST(Log, TheUsersFileGetsTheLinesUpToItsLevel) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("discrobot-log-" + std::to_string(getpid()) + ".log")).string();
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

}  // namespace
}  // namespace cli_test
