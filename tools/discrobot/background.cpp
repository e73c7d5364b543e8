#include "background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codes.h"
#include "discrobot/robot.h"

namespace cli {
namespace {

// Whether a process runs (a zombie waiting to be reaped does not): the
// state letter after the command name in /proc/PID/stat.
bool ProcessRuns(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// The child of StartInBackground: starts the job, tells the parent the
// library's answer through the pipe, follows the job to its end.
int RunInChild(Session &s, Output &out, const std::string &robot, const std::string &label,
               const std::function<uint32_t()> &start, const JobPolicy &policy, int pipe_fd) {
  setsid();
  // This process carries the run on: the simulated robots are its to keep.
  s.TakeStateOver();
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  const std::string pid_file = JobPidFile(robot);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(pid_file).parent_path(), ignored);
  std::ofstream(pid_file) << getpid() << '\n';
  uint32_t result = RES_GENERAL_ERROR;
  int status = kExitRefused;
  try {
    const uint64_t start_ms = s.NowMs();
    result = start();
    if (write(pipe_fd, &result, sizeof result) != sizeof result) result = RES_GENERAL_ERROR;
    close(pipe_fd);
    if (result == RES_SUCCESS) {
      Output quiet(false, false, out.stream());
      status = JobExitStatus(FollowJob(s, quiet, robot, label, policy, start_ms));
    }
  } catch (...) {
  }
  std::filesystem::remove(pid_file, ignored);
  return status;
}

}  // namespace

std::string JobPidFile(const std::string &robot) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime)
                                                  : std::filesystem::temp_directory_path();
  dir /= "discrobot-" + std::to_string(getuid());
  std::string safe;
  for (char c : robot) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return (dir / (safe + ".job")).string();
}

// The job runs in this process's library, so a process must stay to carry
// it on: a child does the call and follows the job on its own.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const std::function<uint32_t()> &start, const JobPolicy &policy) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw Failure(kExitSetup, "cannot start a background job (pipe)");
  std::fflush(nullptr);
  out.stream().flush();
  const pid_t pid = fork();
  if (pid < 0) throw Failure(kExitSetup, "cannot start a background job (fork)");
  if (pid == 0) {
    close(pipe_fds[0]);
    return RunInChild(s, out, robot, label, start, policy, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  s.LeaveTraceToOthers();
  uint32_t result = RES_GENERAL_ERROR;
  const bool got = read(pipe_fds[0], &result, sizeof result) == sizeof result;
  close(pipe_fds[0]);
  if (!got) {
    waitpid(pid, nullptr, 0);
    throw Failure(kExitRefused, "the background job could not be started");
  }
  if (result != RES_SUCCESS) {
    waitpid(pid, nullptr, 0);
    throw Refused(call, result);
  }
  out.Object({{"event", "started"}, {"job", label}, {"robot", robot}, {"process", pid}});
  out.Line(robot + ": " + label + " started; it goes on in process " + std::to_string(pid) +
           " (discrobot cancel stops it)");
  return kExitOk;
}

bool CancelBackgroundJob(Session &s, Output &out, const std::string &robot) {
  if (s.host().contained) return false;
  std::ifstream file(JobPidFile(robot));
  pid_t pid = 0;
  if (!(file >> pid) || pid <= 0 || !ProcessRuns(pid)) return false;
  // That process cancels through the library when told to.
  kill(pid, SIGINT);
  for (int i = 0; i < 600 && ProcessRuns(pid); ++i) usleep(50000);
  out.Object({{"event", "cancel"}, {"robot", robot}, {"process", pid}, {"cancelled", true}});
  out.Line(robot + ": cancelled the job of process " + std::to_string(pid));
  return true;
}

bool RunShellCommand(const std::string &command, const std::map<std::string, std::string> &environment) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cli
