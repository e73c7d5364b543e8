// docs/cli.md shows sessions of every command with their real output: each
// "$ " line of its console blocks is run, and what it prints must be what
// the page shows. DISCROBOT_UPDATE_DOCS=1 rewrites the page from the runs.
// Process numbers differ from run to run: the page shows each as 4242.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a line of the page in the project's root folder, as the page says,
// with discrobot on the PATH and the simulated robots (and the jobs'
// notes) kept in state_home from one line to the next:
// standard output and error together, and the exit status when not 0.
std::string RunLine(const std::string &line, const std::string &state_home) {
  const std::string bin = std::string(DISCROBOT_CLI).substr(0, std::string(DISCROBOT_CLI).rfind('/'));
  const std::string command = "cd '" + std::string(DISCROBOT_DOCS) + "/..' && PATH='" + bin +
                              "':\"$PATH\" XDG_RUNTIME_DIR='" + state_home + "/run' XDG_STATE_HOME='" + state_home +
                              "' " + line + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    out += "[exit " + std::to_string(WEXITSTATUS(status)) + "]\n";
  return std::regex_replace(out, std::regex(R"((process"?:? ?)[0-9]+)"), "$014242");
}

TEST(Docs, EverySessionOnThePageIsWhatTheCommandPrints) {
  const std::string path = std::string(DISCROBOT_DOCS) + "/cli.md";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);

  // The page's sessions run in order, from no saved state.
  std::string state_home = (std::filesystem::temp_directory_path() / "discrobot-docs-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(state_home.data()));
  ASSERT_EQ(mkdir((state_home + "/run").c_str(), 0700), 0);
  std::string page, expected, actual;
  bool in_block = false;
  int sessions = 0;
  auto flush_command = [&] {
    EXPECT_EQ(expected, actual);
    page += actual;
    expected.clear();
    actual.clear();
  };
  for (const std::string &line : lines) {
    if (!in_block) {
      page += line + "\n";
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      flush_command();
      page += line + "\n";
      in_block = false;
    } else if (line.rfind("$ ", 0) == 0) {
      flush_command();
      page += line + "\n";
      actual = RunLine(line.substr(2), state_home);
      ++sessions;
    } else {
      expected += line + "\n";
    }
  }
  std::filesystem::remove_all(state_home);
  EXPECT_GT(sessions, 0);
  if (std::getenv("DISCROBOT_UPDATE_DOCS")) std::ofstream(path) << page;
}

}  // namespace
