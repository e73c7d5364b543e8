// docs/cli.md shows sessions of every command with their real output: each
// "$ " line of its console blocks is run, and what it prints must be what
// the page shows. DISCROBOT_UPDATE_DOCS=1 rewrites the page from the runs.
//
// A session of a second terminal is a block whose fence says so,
// "```console first terminal": its one line is started and the page goes
// on as soon as that line has printed its first line, with the next block
// as the other terminal; the first terminal's output is compared once
// that next block is over and its line has ended. Process numbers differ
// from run to run: the page shows each as 4242.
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

// A line of the page run in the project's root folder, as the page says,
// with discrobot on the PATH and the simulated robots (and the jobs'
// notes) kept in state_home from one line to the next: standard output
// and error together.
FILE *StartLine(const std::string &line, const std::string &state_home) {
  const std::string bin = std::string(DISCROBOT_CLI).substr(0, std::string(DISCROBOT_CLI).rfind('/'));
  const std::string command = "cd '" + std::string(DISCROBOT_DOCS) + "/..' && PATH='" + bin +
                              "':\"$PATH\" XDG_RUNTIME_DIR='" + state_home + "/run' XDG_STATE_HOME='" + state_home +
                              "' " + line + " 2>&1";
  return popen(command.c_str(), "r");
}

// The rest of the line's output, with its exit status when not 0.
std::string FinishLine(FILE *pipe, std::string out) {
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) out += "[exit " + std::to_string(WEXITSTATUS(status)) + "]\n";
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
  // The page as the runs print it, in pieces: a first terminal's output is
  // known only once the next block is over.
  std::vector<std::string> page(1);
  std::string expected, actual;
  bool in_block = false, first_terminal = false;
  int sessions = 0;
  struct Waiting {
    FILE *pipe = nullptr;
    std::string started, expected;
    size_t piece = 0;
  } waiting;
  auto flush_command = [&] {
    EXPECT_EQ(expected, actual);
    page.back() += actual;
    expected.clear();
    actual.clear();
  };
  auto finish_waiting = [&] {
    const std::string out = FinishLine(waiting.pipe, waiting.started);
    EXPECT_EQ(waiting.expected, out);
    page[waiting.piece] = out;
    waiting = {};
  };
  for (const std::string &line : lines) {
    if (!in_block) {
      page.back() += line + "\n";
      in_block = line.rfind("```console", 0) == 0;
      first_terminal = line == "```console first terminal";
      continue;
    }
    if (line == "```") {
      if (first_terminal) {
        // Its output goes in a piece of its own, filled in at its end.
        waiting.expected = expected;
        expected.clear();
        waiting.piece = page.size();
        page.emplace_back();
        page.emplace_back();
      } else {
        flush_command();
      }
      page.back() += line + "\n";
      in_block = false;
      // The other terminal's block is over: the first one's line ends.
      if (waiting.pipe && !first_terminal) finish_waiting();
    } else if (line.rfind("$ ", 0) == 0) {
      flush_command();
      page.back() += line + "\n";
      ++sessions;
      FILE *pipe = StartLine(line.substr(2), state_home);
      ASSERT_TRUE(pipe) << line;
      if (first_terminal) {
        ASSERT_EQ(waiting.pipe, nullptr) << "one first terminal at a time: " << line;
        // On once the line is under way.
        char first[4096] = "";
        if (fgets(first, sizeof first, pipe)) waiting.started = first;
        waiting.pipe = pipe;
      } else {
        actual = FinishLine(pipe, "");
      }
    } else {
      expected += line + "\n";
    }
  }
  if (waiting.pipe) finish_waiting();
  std::filesystem::remove_all(state_home);
  EXPECT_GT(sessions, 0);
  if (std::getenv("DISCROBOT_UPDATE_DOCS")) {
    std::ofstream out(path);
    for (const std::string &piece : page) out << piece;
  }
}

}  // namespace
