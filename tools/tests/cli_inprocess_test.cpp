// The command line called as a function, as the fuzzing harnesses call it:
// a contained run stays in its process and on virtual time, and a bound on
// robot time ends a command that would otherwise run on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/run.h"
#include "discrobot/port.h"
#include "discrobot/sim.h"
#include "cli_run.h"

namespace {

// What one call left behind. The texts are copied out of the streams, so a test can search them
// after the call is over.
struct Called {
  int status;
  std::string out, err;
};

// Builds the argument vector a main function would get: the program name first, then a closing
// null that the count leaves out. With {"list"} the count is 2 and argv holds three pointers. The
// arguments are taken by value because argv needs writable strings.
Called Call(std::vector<std::string> args, const cli::HostOptions &options) {
  args.insert(args.begin(), "discrobot");
  std::vector<char *> argv;
  // By reference, since each pointer must lead into args itself; args must not grow after this, or
  // the pointers would dangle.
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  const int status = cli::RunDiscrobot(static_cast<int>(args.size()), argv.data(), out, err, options);
  return {status, out.str(), err.str()};
}

cli::HostOptions Contained(uint64_t robot_ms_limit = 0) {
  cli::HostOptions options;
  options.contained = true;
  options.robot_ms_limit = robot_ms_limit;
  return options;
}

TEST(InProcess, ACommandWritesToTheStreamsGivenAndReturnsItsStatus) {
  const Called list = Call({"list"}, Contained());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("2 robots on the simulator"), std::string::npos) << list.out;
  EXPECT_EQ(list.err, "");
  // Help and a bad command line come back too, instead of ending the process.
  EXPECT_EQ(Call({"--help"}, Contained()).status, 0);
  // strtod reads "nan" as a number, so a check for unreadable text alone would let it through.
  const Called bad = Call({"load-drive", "2", "--timeout", "nan"}, Contained());
  EXPECT_EQ(bad.status, 2);
  // Searching backwards from position 0 can match only at the start: 0 means the message begins
  // so, npos that it does not.
  EXPECT_EQ(bad.err.rfind("discrobot: --timeout", 0), 0u) << bad.err;
}

TEST(InProcess, AContainedRunRefusesWhatWouldLeaveItsProcessOrTheVirtualClock) {
  // Each case adds one option to a command that other tests here run contained with status 0, so
  // the refusal comes from the option.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-sim", "list"},
      {"--realtime", "list"},
      {"load-drive", "2", "--no-wait"},
      {"publish", "2", "--discs", "1", "--record-cmd", "true"}};
  for (const auto &args : cases) {
    const Called ran = Call(args, Contained());
    EXPECT_EQ(ran.status, 2) << args[0] << ": " << ran.err;
    EXPECT_NE(ran.err.find("is not available in a contained run"), std::string::npos) << ran.err;
  }
}

TEST(InProcess, RelativeFileNamesAreTakenInTheFolderGiven) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("discrobot-inprocess-" + std::to_string(cli_test::ThisProcess()));
  std::filesystem::create_directories(folder);
  cli::HostOptions options = Contained();
  options.folder = folder.string();
  const Called ran = Call({"--trace", "t.json", "--log", "x.log", "list"}, options);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "t.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "x.log"));
  // A name taken in the current folder instead would show up here.
  EXPECT_FALSE(std::filesystem::exists("t.json"));
  // The checks above are EXPECTs, which do not return, so the folder is removed even when one
  // fails.
  std::filesystem::remove_all(folder);
}

// On a terminal the progress line is redrawn after each line shown: after
// a recovery's line it counts that recovery already.
TEST(InProcess, TheProgressLineCountsTheRecoveryJustShown) {
  cli::HostOptions options = Contained();
  options.terminal = true;
  // Wide enough for the counts beside the bar.
  const char *columns = std::getenv("COLUMNS");
  // Copied before the variable changes, since a change may invalidate what getenv returned.
  // Afterwards the old pointer only tells whether the variable was set at all.
  const std::string saved = columns ? columns : "";
  cli_test::SetVariable("COLUMNS", "200");
  const Called ran = Call({"publish", "--discs", "3"}, options);
  // Put back before the ASSERT below, which leaves the test on failure and would let the width
  // reach later tests.
  cli_test::SetVariable("COLUMNS", columns ? saved.c_str() : nullptr);
  ASSERT_EQ(ran.status, 0) << ran.err;
  const size_t line = ran.out.find("recovery: no disc picked at the recorder");
  ASSERT_NE(line, std::string::npos) << ran.out;
  // Starts at the newline that ends the recovery's line, so earlier drawings do not count. The
  // pattern is a return to the line's start, an erase to its end, and the bar's opening bracket.
  const size_t drawn = ran.out.find("\r\033[K[", ran.out.find('\n', line));
  ASSERT_NE(drawn, std::string::npos);
  // The drawing ends at the next carriage return; the + 1 steps over its own. With none after it,
  // substr cuts the oversized length at the end of the text.
  const std::string progress = ran.out.substr(drawn, ran.out.find('\r', drawn + 1) - drawn);
  EXPECT_NE(progress.find("recovered 1"), std::string::npos) << progress;
}

TEST(InProcess, AContainedRunKeepsNoRobotsUnlessItNamesAStateFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("discrobot-inprocess-state-" + std::to_string(cli_test::ThisProcess()));
  std::filesystem::create_directories(folder / "home");
  const std::string variable = cli_test::StateVariable();
  const char *was = std::getenv(variable.c_str());
  const std::string saved = was ? was : "";
  // Points the user's state at an empty folder, so that anything a contained run kept there would
  // be seen below.
  cli_test::SetVariable(variable, (folder / "home").string().c_str());
  cli::HostOptions options = Contained();
  options.folder = folder.string();
  // Twice, because a kept state would show only in the second run: disc 30 would already be in the
  // recorder, not on top of the right bin.
  for (int i = 0; i < 2; ++i) {
    const Called ran = Call({"load-drive", "2"}, options);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("disc 30 right bin -> recorder"), std::string::npos) << "afresh each time: " << ran.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder / "home")) << "the user's state folder is not touched";
  EXPECT_EQ(Call({"--sim-state", "robots", "load-drive", "2"}, options).status, 0);
  // The load before took disc 30, so disc 29 coming next shows that the named file carried the
  // robots over.
  const Called next = Call({"--sim-state", "robots", "move", "2", "right", "reject"}, options);
  EXPECT_NE(next.out.find("disc 29 right bin -> reject"), std::string::npos) << next.out;
  EXPECT_TRUE(std::filesystem::exists(folder / "robots")) << "taken in the run's folder";
  cli_test::SetVariable(variable, was ? saved.c_str() : nullptr);
  std::filesystem::remove_all(folder);
}

// Real robots (here the simulator behind the machine's spooler port, as a
// spooler with robots on it): the kiosk mode an operator set is kept in a
// file of its own beside the user's state, and set again by the commands
// after; a file that cannot be used stops them.
TEST(InProcess, KioskModeOfRealRobotsIsKeptInAFileOfItsOwn) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("discrobot-inprocess-options-" + std::to_string(cli_test::ThisProcess()));
  std::filesystem::create_directories(home);
  const std::string variable = cli_test::StateVariable();
  const char *was = std::getenv(variable.c_str());
  const std::string saved = was ? was : "";
  // Set before the first command, so the options file lands in the test's folder and not in the
  // user's own.
  cli_test::SetVariable(variable, home.string().c_str());
  discrobot_sim *sim = discrobot_sim_create(nullptr);
  ASSERT_EQ(discrobot_sim_load_scenario(sim, R"({"robots": [{"queue": "Bench", "right": 3}]})", nullptr, 0),
            DISCROBOT_SIM_OK);
  discrobot_spooler_port machine{};
  discrobot_sim_spooler_port(sim, &machine);
  ASSERT_EQ(discrobot_set_spooler_port(&machine), DISCROBOT_PORT_OK);
  // Not contained, as a contained run refuses --no-sim.
  const cli::HostOptions real;
  const std::string file = (home / "discrobot" / "robot-options").string();

  const Called set = Call({"--no-sim", "options", "--kiosk", "on"}, real);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("(kept in " + file + ": each later command"), std::string::npos) << set.out;
  // No --kiosk is given here, so the value can come only from what the command before kept.
  const Called list = Call({"--no-sim", "--json", "list"}, real);
  EXPECT_NE(list.out.find("\"kiosk\":true"), std::string::npos) << list.out;
  const Called shown = Call({"--no-sim", "options"}, real);
  EXPECT_NE(shown.out.find("as set in an earlier command and kept in " + file), std::string::npos) << shown.out;
  // The unnamed stream is closed at the end of this statement, so the new text is in the file
  // before the next command reads it.
  std::ofstream(file, std::ios::trunc) << "{\"discrobot\": \"robot options\", \"version\": 1.0}";
  const Called refused = Call({"--no-sim", "list"}, real);
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.err, "discrobot: the robot options kept in " + file +
                             " cannot be used: it was written by another version of discrobot; remove the file to "
                             "keep none\n");

  // The port leads to the simulator, so it is withdrawn before the simulator is destroyed.
  discrobot_set_spooler_port(nullptr);
  discrobot_sim_destroy(sim);
  cli_test::SetVariable(variable, was ? saved.c_str() : nullptr);
  std::filesystem::remove_all(home);
}

TEST(InProcess, TheRobotTimeLimitEndsAWatchAsAnInterrupt) {
  // One minute of robot time, in milliseconds. The status 130 is the shell's convention for an
  // interrupt: 128 plus signal 2.
  const Called watch = Call({"status", "2", "--watch"}, Contained(60000));
  EXPECT_EQ(watch.status, 130) << watch.err;
}

}  // namespace
