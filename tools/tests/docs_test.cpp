// The pages of docs/ that show sessions show them with their real output:
// each "$ " line of their console blocks is run, and what it prints must be
// what the page shows. DISCROBOT_UPDATE_DOCS=1 rewrites the pages from the
// runs. Process numbers differ from run to run: the pages show each as 4242.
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

struct Page {
  const char *test_name;
  const char *name;
  // Where its lines run: the project's root folder (they name its example
  // files), or a scratch folder of the page's own (they write files, which
  // must not land in the source tree).
  bool in_scratch;
};
void PrintTo(const Page &page, std::ostream *out) { *out << page.name; }

// Runs a line of a page in `folder`, with discrobot and the project's
// scripts on the PATH and the simulated robots (and the jobs' notes) kept
// in state_home from one line to the next: standard output and error
// together, and the exit status when not 0.
std::string RunLine(const std::string &line, const std::string &folder, const std::string &state_home) {
  const std::string bin = std::string(DISCROBOT_CLI).substr(0, std::string(DISCROBOT_CLI).rfind('/'));
  const std::string command = "cd '" + folder + "' && export PATH='" + bin + "':'" + DISCROBOT_DOCS +
                              "/../scripts':\"$PATH\" XDG_RUNTIME_DIR='" + state_home + "/run' XDG_STATE_HOME='" +
                              state_home + "' && { " + line + "\n} 2>&1";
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

class Docs : public testing::TestWithParam<Page> {};

TEST_P(Docs, EverySessionOnThePageIsWhatTheCommandPrints) {
  const std::string path = std::string(DISCROBOT_DOCS) + "/" + GetParam().name;
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);

  // The page's sessions run in order, from no saved state.
  std::string state_home = (std::filesystem::temp_directory_path() / "discrobot-docs-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(state_home.data()));
  ASSERT_EQ(mkdir((state_home + "/run").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((state_home + "/work").c_str(), 0700), 0);
  const std::string folder = GetParam().in_scratch ? state_home + "/work" : std::string(DISCROBOT_DOCS) + "/..";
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
      actual = RunLine(line.substr(2), folder, state_home);
      ++sessions;
    } else {
      expected += line + "\n";
    }
  }
  std::filesystem::remove_all(state_home);
  EXPECT_GT(sessions, 0);
  if (std::getenv("DISCROBOT_UPDATE_DOCS")) std::ofstream(path) << page;
}

INSTANTIATE_TEST_SUITE_P(Pages, Docs,
                         testing::Values(Page{"Cli", "cli.md", false}, Page{"RecordReplay", "record-replay.md", true}),
                         [](const testing::TestParamInfo<Page> &page) { return page.param.test_name; });

}  // namespace
