// The child processes of the tests on POSIX systems: fork and exec, pipes
// read with poll, signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_run.h"

namespace cli_test {

// Starts the program in a forked child and collects what it prints. The constructor gives the
// child two pipes and a state folder; Pump moves what arrives into ran_, and Finish repeats it
// until both pipes end, then reaps the child for its status. An fd or pid of -1 means there is
// none, or no longer one, and the destructor releases only what is still held.
struct Child::Process {
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  std::string state_home;
  bool own_state_home = true;
};

Child::Child(const std::vector<std::string> &args, Start start) : process_(std::make_unique<Process>()) {
  process_->own_state_home = start.state_home.empty();
  process_->state_home = process_->own_state_home ? FreshStateHome() : start.state_home;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  process_->pid = fork();
  if (process_->pid == 0) {
    // Set after the fork, so the test process's own environment stays as it was.
    setenv("XDG_STATE_HOME", process_->state_home.c_str(), 1);
    if (start.file_size_limit) {
      // A write past the limit then fails, rather than ending the process.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{start.file_size_limit, start.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    std::vector<char *> argv;
    std::string binary = Binary();
    argv.push_back(binary.data());
    // execv takes pointers to writable characters, so the const arguments are copied.
    std::vector<std::string> copies(args);
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and the stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // While this process held a write end, read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  process_->out_fd = out[0];
  process_->err_fd = err[0];
}

Child::~Child() {
  if (process_->pid > 0) {
    kill(process_->pid, SIGKILL);
    waitpid(process_->pid, nullptr, 0);
  }
  if (process_->out_fd >= 0) close(process_->out_fd);
  if (process_->err_fd >= 0) close(process_->err_fd);
  std::error_code ignored;
  if (process_->own_state_home) std::filesystem::remove_all(process_->state_home, ignored);
}

int64_t Child::pid() const { return process_->pid; }

// Polls once and reads at most 4096 bytes from each stream. A timeout also returns true, so
// callers must keep their own deadline.
bool Child::Pump(int timeout_ms) {
  int &out_fd = process_->out_fd, &err_fd = process_->err_fd;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  const nfds_t n = 2;
  if (out_fd < 0 && err_fd < 0) return false;
  if (poll(fds, n, timeout_ms) <= 0) return true;
  int *owners[2] = {&out_fd, &err_fd};
  std::string *into[2] = {&ran_.out, &ran_.err};
  for (int i = 0; i < 2; ++i) {
    // poll skips a negative fd; POLLHUP alone still needs the read that finds the end.
    if (*owners[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t got = read(*owners[i], buffer, sizeof buffer);
    if (got > 0) {
      into[i]->append(buffer, static_cast<size_t>(got));
    } else {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return out_fd >= 0 || err_fd >= 0;
}

void Child::Interrupt() {
  if (process_->pid > 0) kill(process_->pid, SIGINT);
}

// Waits for the pipes to close, not for the child to exit: a program it started that holds them
// open delays the end until the limit.
Ran Child::Finish(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Pump(50)) {
    if (std::chrono::steady_clock::now() > end) {
      kill(process_->pid, SIGKILL);
      ADD_FAILURE() << "discrobot did not end in time";
      break;
    }
  }
  int status = 0;
  waitpid(process_->pid, &status, 0);
  process_->pid = -1;
  // Exit status 8 gives 8; death by SIGKILL (9) gives 137.
  ran_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran_;
}

int64_t ThisProcess() { return getpid(); }

std::string NewTempFolder(const std::string &prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : "";
}

bool ProcessEnded(int64_t pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // The name in parentheses may itself hold one: in "42 (a) b) Z" the last is at 8, the state at
  // 10.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

void SetVariable(const std::string &name, const char *value) {
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
}

std::string RuntimeVariable() { return "XDG_RUNTIME_DIR"; }
std::string StateVariable() { return "XDG_STATE_HOME"; }
std::string OnThisShell(const std::string &sh, const std::string &) { return sh; }

std::string ShellWord(const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t'\"\\$`*?;&|<>()") == std::string::npos) return word;
  std::string quoted = "'";
  // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace cli_test
