#include "host/background.h"

#include "host/render.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "words/codes.h"
#include "discrobot/robot.h"
#include "platform/platform.h"

namespace cli {
namespace {

// The job's process as its file names it: the id, and when the process
// began, so that another process given the same id later is not taken for
// it. 0 when there is none, or it has ended.
platform::ProcessId RunningJobProcess(const std::string &robot) {
  std::ifstream file(JobPidFile(robot));
  platform::ProcessId pid = 0;
  if (!(file >> pid) || pid <= 0) return 0;
  uint64_t began = 0;
  const uint64_t start = platform::ProcessStartTime(pid);
  if (start == 0) return 0;
  // A file without the start time is taken at its word.
  return !(file >> began) || began == start ? pid : 0;
}

// The child of StartInBackground: starts the job, tells the parent the
// library's answer, follows the job to its end.
int RunInChild(Session &s, const std::string &robot, const std::string &label,
               const std::function<uint32_t()> &start, const JobPolicy &policy,
               platform::Background &parent) {
  // This process carries the run on: the simulated robots are its to keep.
  s.TakeStateOver();
  const std::filesystem::path pid_file = JobPidFile(robot);
  std::error_code ignored;
  std::filesystem::create_directories(pid_file.parent_path(), ignored);
  const platform::ProcessId self = platform::ThisProcess();
  std::ofstream(pid_file) << self << ' ' << platform::ProcessStartTime(self) << '\n';
  uint32_t result = RES_GENERAL_ERROR;
  int status = kExitRefused;
  try {
    JobWatch watch(s, robot);
    const uint64_t start_ms = s.NowMs();
    result = start();
    if (!parent.Tell(result)) result = RES_GENERAL_ERROR;
    if (result == RES_SUCCESS) {
      // Nobody sees this process's output: it only carries the job on.
      struct Unseen final : RecordSink {
        void Take(const Record &) override {}
      } unseen;
      status = JobExitStatus(FollowJob(watch, unseen, label, policy, start_ms));
    }
  } catch (...) {
  }
  std::filesystem::remove(pid_file, ignored);
  return status;
}

}  // namespace

std::filesystem::path JobPidFile(const std::string &robot) {
  std::string safe;
  for (char c : robot) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return platform::RuntimeFolder() / (safe + ".job");
}

// The job runs in this process's library, so a process must stay to carry
// it on: a child does the call and follows the job on its own.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const std::function<uint32_t()> &start, const JobPolicy &policy) {
  out.stream().flush();
  platform::Background child = [&s] {
    try {
      return platform::Background::Start(s.StateLock());
    } catch (const std::runtime_error &e) {
      throw Failure(kExitSetup, std::string("cannot start a background job (") + e.what() + ")");
    }
  }();
  if (child.child()) return RunInChild(s, robot, label, start, policy, child);
  s.LeaveTraceToOthers();
  uint32_t result = RES_GENERAL_ERROR;
  const bool got = child.Hear(&result);
  if (!got) {
    child.WaitForChild();
    throw Failure(kExitRefused, "the background job could not be started");
  }
  if (result != RES_SUCCESS) {
    child.WaitForChild();
    throw Refused(call, result);
  }
  Renderer(out).Take(record::BackgroundStarted{label, robot, child.pid()});
  return kExitOk;
}

bool CancelBackgroundJob(Session &s, Output &out, const std::string &robot) {
  if (s.host().contained) return false;
  const platform::ProcessId pid = RunningJobProcess(robot);
  // That process cancels through the library when told to.
  if (pid == 0 || !platform::InterruptProcess(pid)) return false;
  platform::WaitForProcessEnd(pid, 30000);
  Renderer(out).Take(record::BackgroundCancelled{robot, pid});
  return true;
}

ShellEnd RunShellCommand(const std::string &command, const std::map<std::string, std::string> &environment) {
  const int status = platform::RunCommandLine(command, environment);
  return {status, !platform::CommandCouldNotRun(status)};
}

}  // namespace cli
