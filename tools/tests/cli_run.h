// Runs the discrobot binary as a user would, with its output captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// How a child is started.
struct Start {
  // It can be sent Ctrl-C: on Windows it has a console of its own, whose
  // Ctrl-C it is sent.
  bool interruptible = false;
  // Its arguments exactly as given. Otherwise, on Windows, one that names
  // neither --sim nor --no-sim is given --sim "" (the built-in scenario):
  // under Wine the machine's spooler is one for every test program running
  // at once, and the library's port tests add queues to it, so that such a
  // run would find printers now and then where the tests expect none.
  bool as_given = false;
  // The user's state folder it runs with (StateVariable()); empty: a fresh
  // one of its own, removed when it ends. Commands that share it share the
  // user's own simulated robots, one file per scenario.
  std::string state_home{};
  // POSIX systems: no file it writes grows past this many bytes, as on a
  // full disc (0: no limit). A write past it fails (EFBIG).
  uint64_t file_size_limit = 0;
};

// A running discrobot, for tests that act while it runs. Each one has a
// state folder of its own (StateVariable()), so that it starts from its
// scenario and never touches the user's simulated robots; commands that
// share robots name a state file with --sim-state.
class Child {
 public:
  explicit Child(const std::vector<std::string> &args, Start start = {});
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // Reads until a line of standard output satisfies `wanted` (true) or the
  // time runs out or the output ends (false).
  bool WaitForLine(const std::function<bool(const std::string &)> &wanted,
                   std::chrono::milliseconds limit);
  // Ctrl-C, as the user's terminal sends it (SIGINT on POSIX systems).
  void Interrupt();
  Ran Finish(std::chrono::milliseconds limit);
  int64_t pid() const;

  struct Process;  // the system's side, cli_run_posix.cpp or cli_run_windows.cpp

 private:
  bool Pump(int timeout_ms);  // false once both pipes are closed
  std::unique_ptr<Process> process_;
  Ran ran_;
  size_t seen_ = 0;  // stdout bytes looked at by WaitForLine
};

// Runs to the end (killed after the limit).
Ran Discrobot(const std::vector<std::string> &args,
        std::chrono::milliseconds limit = std::chrono::seconds(60), Start start = {});
std::string Scenario(const std::string &name);  // path of tools/tests/scenarios/<name>.json
std::string Binary();
// A folder of this test program's own, removed when it ends.
std::string TempFolder();
// A state folder no run has used: a program started with it keeps no
// simulated robots of any other run.
std::string FreshStateHome();

// Whether text holds part; a file's whole text (empty when it cannot be read).
bool Contains(const std::string &text, const std::string &part);
std::string ReadText(const std::string &path);

// What the tests need of the machine beside the program.
int64_t ThisProcess();
// A new folder in the temporary folder, its name beginning with prefix.
std::string NewTempFolder(const std::string &prefix);
// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool ProcessEnded(int64_t pid);
// Sets (or with null, removes) a variable of this process's environment,
// which the programs it starts inherit.
void SetVariable(const std::string &name, const char *value);
// The variables that say where a user's files go: those that last a
// session (XDG_RUNTIME_DIR; TMP, the temporary folder, on Windows), and
// those kept between sessions (XDG_STATE_HOME; LOCALAPPDATA on Windows).
std::string RuntimeVariable();
std::string StateVariable();
// A word of a command line as the platform's shell takes it back, as the
// log's run header writes it.
std::string ShellWord(const std::string &word);
// The command line of these two for the platform's shell, which
// --record-cmd runs through: sh's on POSIX systems, cmd's on Windows.
std::string OnThisShell(const std::string &sh, const std::string &cmd);

}  // namespace cli_test
