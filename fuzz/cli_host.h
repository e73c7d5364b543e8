// What the two fuzzing targets of the command line share: a scratch folder
// the runs work in, one contained run of the command line, and the checks
// every run must pass whatever it was given.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run.h"
#include "words/codes.h"

namespace cli_fuzz {

// Robot time a run may take: a job followed to its default timeout fits,
// a publishing run of a few discs too; a run of thousands is cut short.
constexpr uint64_t kRobotMsLimit = 20 * 60 * 1000;

// The runs write their logs, traces and registry files in a folder of their
// own (the folder their relative file names are taken in), emptied after each run; it holds the scenarios of the tests and of
// the documentation, written afresh each time in case a run wrote over one,
// for the runs to name.
class Scratch {
 public:
  Scratch() {
    std::string dir = (std::filesystem::temp_directory_path() / "discrobot-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    dir_ = dir;
    Clean();
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  void Clean() {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    for (const char *from : {DISCROBOT_CLI_SCENARIOS, DISCROBOT_CLI_EXAMPLES})
      for (const auto &entry : std::filesystem::directory_iterator(from, ignored))
        if (entry.path().extension() == ".json")
          std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename(), ignored);
  }
  const std::filesystem::path &dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline Scratch &TheScratch() {
  static Scratch scratch;
  return scratch;
}

// The exit statuses the command line's table lists (words/codes.h, which
// docs/cli.md and the man page show); 1 ("unexpected failure") is a fault.
inline bool DocumentedStatus(int status) {
  if (status == cli::kExitUnexpected) return false;
  for (const cli::ExitStatusRow &row : cli::ExitStatuses())
    if (row.status == status) return true;
  return false;
}

inline size_t Lines(const std::string &text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// Standard error as a failure leaves it: one line "discrobot: ..." (with
// the usage after it for an unknown or missing command), or with --json one
// JSON object of the error and its status.
inline bool ErrorAsPromised(const std::string &error, int status) {
  if (error.empty() || error.back() != '\n') return false;
  const std::string first = error.substr(0, error.find('\n'));
  if (Lines(error) == 1 && first.rfind("{", 0) == 0) {
    const nlohmann::json object = nlohmann::json::parse(first, nullptr, false);
    return object.is_object() && object.value("status", -1) == status && object.contains("error");
  }
  if (first.rfind("discrobot: ", 0) != 0) return false;
  return Lines(error) == 1 || (status == 2 && error.find("\nusage: discrobot ") == first.size());
}

// One contained run; aborts (a finding) when it breaks the command line's
// promises: a documented exit status, and standard error as ErrorAsPromised
// says, which every usage, robot, scenario and refusal failure leaves.
inline int RunChecked(std::vector<std::string> args) {
  args.insert(args.begin(), "discrobot");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  cli::HostOptions options;
  options.contained = true;
  options.robot_ms_limit = kRobotMsLimit;
  options.folder = TheScratch().dir().string();
  std::ostringstream out, err;
  const int status = cli::RunDiscrobot(static_cast<int>(args.size()), argv.data(), out, err, options);
  const std::string error = err.str();
  const bool promised = ErrorAsPromised(error, status);
  const bool failure = status >= 2 && status <= 5;
  if (!DocumentedStatus(status) || (failure && !promised) || (!error.empty() && !promised)) {
    std::fprintf(stderr, "discrobot returned %d with standard error:\n%s\nfor the arguments:\n", status,
                 error.c_str());
    for (const std::string &arg : args) std::fprintf(stderr, "  [%s]\n", arg.c_str());
    std::abort();
  }
  TheScratch().Clean();
  return status;
}

}  // namespace cli_fuzz
