#include "cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace cli_test {
namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This program's scratch folder, with one state folder per run.
struct Scratch {
  std::filesystem::path dir;
  int runs = 0;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "discrobot-cli-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Scratch &TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

std::string TempFolder() { return TheScratch().dir.string(); }

std::string FreshStateHome() { return TempFolder() + "/state-" + std::to_string(++TheScratch().runs); }

std::string Binary() { return DISCROBOT_CLI; }
std::string Scenario(const std::string &name) {
  return std::string(DISCROBOT_CLI_SCENARIOS) + "/" + name + ".json";
}

std::vector<std::string> Ran::OutLines() const { return Lines(out); }
std::vector<std::string> Ran::ErrLines() const { return Lines(err); }

std::vector<nlohmann::json> Ran::Objects() const {
  std::vector<nlohmann::json> objects;
  for (const std::string &line : OutLines()) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(j.is_object()) << line;
    objects.push_back(j);
  }
  return objects;
}

nlohmann::json Ran::Last(const std::string &event) const {
  nlohmann::json found;
  for (const nlohmann::json &j : Objects())
    if (j.contains("event") && j["event"] == event) found = j;
  return found;
}

Child::Child(const std::vector<std::string> &args) {
  state_home_ = FreshStateHome();
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    setenv("XDG_STATE_HOME", state_home_.c_str(), 1);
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
    std::vector<std::string> copies(args);
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(state_home_, ignored);
}

bool Child::Pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const nfds_t n = 2;
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (poll(fds, n, timeout_ms) <= 0) return true;
  int *owners[2] = {&out_fd_, &err_fd_};
  std::string *into[2] = {&ran_.out, &ran_.err};
  for (int i = 0; i < 2; ++i) {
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
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::WaitForLine(const std::function<bool(const std::string &)> &wanted,
                        std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t newline;
    while ((newline = ran_.out.find('\n', seen_)) != std::string::npos) {
      const std::string line = ran_.out.substr(seen_, newline - seen_);
      seen_ = newline + 1;
      if (wanted(line)) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    if (!Pump(20)) return false;
  }
}

void Child::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

Ran Child::Finish(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Pump(50)) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      ADD_FAILURE() << "discrobot did not end in time";
      break;
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  ran_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran_;
}

Ran Discrobot(const std::vector<std::string> &args, std::chrono::milliseconds limit) {
  Child child(args);
  return child.Finish(limit);
}

}  // namespace cli_test
