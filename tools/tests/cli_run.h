// Runs the discrobot binary as a user would, with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli_test {

struct Ran {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;

  std::vector<std::string> OutLines() const;
  std::vector<std::string> ErrLines() const;
  // Each stdout line parsed as JSON (fails the test on one that does not parse).
  std::vector<nlohmann::json> Objects() const;
  nlohmann::json Last(const std::string &event) const;  // the last object of that event
};

// A running discrobot, for tests that act while it runs. Each one has a
// state folder of its own (XDG_STATE_HOME), so that it starts from its
// scenario and never touches the user's simulated robots; commands that
// share robots name a state file with --sim-state.
class Child {
 public:
  explicit Child(const std::vector<std::string> &args);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // Reads until a line of standard output satisfies `wanted` (true) or the
  // time runs out or the output ends (false).
  bool WaitForLine(const std::function<bool(const std::string &)> &wanted,
                   std::chrono::milliseconds limit);
  void Signal(int signal);
  Ran Finish(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  bool Pump(int timeout_ms);  // false once both pipes are closed
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string state_home_;
  Ran ran_;
  size_t seen_ = 0;  // stdout bytes looked at by WaitForLine
};

// Runs to the end (killed after the limit).
Ran Discrobot(const std::vector<std::string> &args,
        std::chrono::milliseconds limit = std::chrono::seconds(60));
std::string Scenario(const std::string &name);  // path of tools/tests/scenarios/<name>.json
std::string Binary();
// A folder of this test program's own, removed when it ends.
std::string TempFolder();
// A state folder (XDG_STATE_HOME) no run has used: a program started with
// it keeps no simulated robots of any other run. Call it before forking.
std::string FreshStateHome();

}  // namespace cli_test
