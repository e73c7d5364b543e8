// The command line called as a function, as the fuzzing harnesses call it:
// a contained run stays in its process and on virtual time, and a bound on
// robot time ends a command that would otherwise run on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/run.h"
#include "cli_run.h"

namespace {

struct Called {
  int status;
  std::string out, err;
};

Called Call(std::vector<std::string> args, const cli::HostOptions &options) {
  args.insert(args.begin(), "discrobot");
  std::vector<char *> argv;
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
  const Called bad = Call({"load-drive", "2", "--timeout", "nan"}, Contained());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("discrobot: --timeout", 0), 0u) << bad.err;
}

TEST(InProcess, AContainedRunRefusesWhatWouldLeaveItsProcessOrTheVirtualClock) {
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
  EXPECT_FALSE(std::filesystem::exists("t.json"));
  std::filesystem::remove_all(folder);
}

// On a terminal the progress line is redrawn after each line shown: after
// a recovery's line it counts that recovery already.
TEST(InProcess, TheProgressLineCountsTheRecoveryJustShown) {
  cli::HostOptions options = Contained();
  options.terminal = true;
  // Wide enough for the counts beside the bar.
  const char *columns = std::getenv("COLUMNS");
  const std::string saved = columns ? columns : "";
  cli_test::SetVariable("COLUMNS", "200");
  const Called ran = Call({"publish", "--discs", "3"}, options);
  cli_test::SetVariable("COLUMNS", columns ? saved.c_str() : nullptr);
  ASSERT_EQ(ran.status, 0) << ran.err;
  const size_t line = ran.out.find("recovery: no disc picked at the recorder");
  ASSERT_NE(line, std::string::npos) << ran.out;
  const size_t drawn = ran.out.find("\r\033[K[", ran.out.find('\n', line));
  ASSERT_NE(drawn, std::string::npos);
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
  cli_test::SetVariable(variable, (folder / "home").string().c_str());
  cli::HostOptions options = Contained();
  options.folder = folder.string();
  for (int i = 0; i < 2; ++i) {
    const Called ran = Call({"load-drive", "2"}, options);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("disc 30 right bin -> recorder"), std::string::npos) << "afresh each time: " << ran.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder / "home")) << "the user's state folder is not touched";
  EXPECT_EQ(Call({"--sim-state", "robots", "load-drive", "2"}, options).status, 0);
  const Called next = Call({"--sim-state", "robots", "move", "2", "right", "reject"}, options);
  EXPECT_NE(next.out.find("disc 29 right bin -> reject"), std::string::npos) << next.out;
  EXPECT_TRUE(std::filesystem::exists(folder / "robots")) << "taken in the run's folder";
  cli_test::SetVariable(variable, was ? saved.c_str() : nullptr);
  std::filesystem::remove_all(folder);
}

TEST(InProcess, TheRobotTimeLimitEndsAWatchAsAnInterrupt) {
  const Called watch = Call({"status", "2", "--watch"}, Contained(60000));
  EXPECT_EQ(watch.status, 130) << watch.err;
}

}  // namespace
