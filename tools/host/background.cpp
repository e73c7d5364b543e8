#include "host/background.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "discrobot/robot.h"
#include "host/job_notes.h"
#include "host/render.h"
#include "platform/platform.h"
#include "words/codes.h"

namespace cli {
namespace {

// How long cancel waits for the job's process to end, in real time: the
// job's cancel through the library, and the robots kept.
constexpr uint32_t kCancelWaitMs = 30000;

// What a background job leaves: the records that say how it ended, in
// both renderings, as the command would have printed them.
class OutcomeSink final : public RecordSink {
 public:
  void Take(const Record &r) override {
    if (!std::holds_alternative<record::JobEnded>(r) && !std::holds_alternative<record::RunStopped>(r) &&
        !std::holds_alternative<record::RunSummary>(r) && !std::holds_alternative<record::Failed>(r))
      return;
    Renderer(text_out_).Take(r);
    Renderer(json_out_).Take(r);
  }
  JobOutcome Outcome(const JobNote &job, int status) const {
    JobOutcome outcome;
    outcome.job = job;
    outcome.status = status;
    std::istringstream text(text_.str()), json(json_.str());
    for (std::string line; std::getline(text, line);) outcome.text.push_back(line);
    for (std::string line; std::getline(json, line);) outcome.json.push_back(line);
    return outcome;
  }

 private:
  std::ostringstream text_, json_;
  Output text_out_{false, false, text_};
  Output json_out_{true, false, json_};
};

// The child's side, kept until the session has closed: the outcome is
// written once the robots are kept and their lock let go, so that whoever
// reads it may use them at once.
struct Child {
  JobNote job;
  OutcomeSink sink;
  bool started = false;
  int status = kExitRefused;
};

// The child of StartInBackground: notes itself, does the work, tells the
// parent how the start went.
int RunInChild(Session &s, const std::string &robot, const std::string &label, const BackgroundWork &work,
               platform::Background &parent) {
  // This process carries the run on: the simulated robots are its to keep.
  s.TakeStateOver();
  auto child = std::make_shared<Child>();
  child->job = s.NoteJob(robot, label, true);
  bool told = false;
  const auto tell = [&](uint32_t result) {
    if (told) return;
    told = true;
    child->started = parent.Tell(result) && result == RES_SUCCESS;
  };
  try {
    child->status = work(child->sink, tell);
  } catch (const Failure &failure) {
    child->status = failure.status;
    child->sink.Take(record::Failed{failure.status, failure.what()});
  } catch (const std::exception &e) {
    child->status = 1;
    child->sink.Take(record::Failed{1, std::string("unexpected failure: ") + e.what()});
  } catch (...) {
    child->status = 1;
    child->sink.Take(record::Failed{1, "unexpected failure"});
  }
  s.AtClose([child](const std::optional<std::string> &lost) {
    if (!child->started) return;
    if (lost) {
      child->status = kExitSetup;
      child->sink.Take(record::Failed{kExitSetup, *lost});
    }
    KeepOutcome(child->sink.Outcome(child->job, child->status));
  });
  return child->status;
}

}  // namespace

// The job runs in this process's library, so a process must stay to carry
// it on: a child does the call and follows the job on its own.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const BackgroundWork &work) {
  // A job nobody could reach or read is not started.
  if (!s.host().contained) {
    try {
      JobsFolder();
    } catch (const Failure &failure) {
      throw Failure(kExitSetup, std::string("cannot start a background job: ") + failure.what());
    }
  }
  out.stream().flush();
  platform::Background child = [&s] {
    try {
      return platform::Background::Start(s.StateLock());
    } catch (const std::runtime_error &e) {
      throw Failure(kExitSetup, std::string("cannot start a background job (") + e.what() + ")");
    }
  }();
  if (child.child()) return RunInChild(s, robot, label, work, child);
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

int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const std::function<uint32_t()> &start, const JobPolicy &policy) {
  const BackgroundWork work = [&](RecordSink &sink, const std::function<void(uint32_t)> &tell) -> int {
    const DiscMap before = s.Discs(robot);
    JobWatch watch(s, robot);
    const uint64_t start_ms = s.NowMs();
    const uint32_t result = start();
    tell(result);
    if (result != RES_SUCCESS) return kExitRefused;
    const JobResult r = FollowJob(watch, sink, label, policy, start_ms);
    s.SettleSim(robot);
    sink.Take(JobEndOf(s, label, robot, start_ms, r, before));
    return JobExitStatus(r);
  };
  return StartInBackground(s, out, robot, label, call, work);
}

std::optional<int> CancelOtherJob(Session &s, Output &out, const std::string &robot) {
  if (s.host().contained) return std::nullopt;
  JobsFound found;
  try {
    found = FindJobs(false);
  } catch (const Failure &) {
    return std::nullopt;  // no folder, no job noted in it
  }
  const std::string state = s.StatePath();
  for (const JobNote &job : found.running) {
    if (job.robot != robot || job.state != state || job.process == platform::ThisProcess()) continue;
    // That process cancels through its library when told to.
    if (!platform::InterruptProcess(job.process)) continue;
    const bool ended = platform::WaitForProcessEnd(job.process, kCancelWaitMs);
    Renderer(out).Take(
        record::BackgroundCancelled{robot, job.process, job.job, job.command, job.background, ended});
    return ended ? kExitOk : kExitTimeout;
  }
  return std::nullopt;
}

record::Holder HolderRecord(const HolderNote &note) { return {note.process, note.command, note.last_step}; }

std::optional<record::Holder> ShownHolder(const Session &s) {
  if (!s.holder()) return std::nullopt;
  return HolderRecord(*s.holder());
}

ShellEnd RunShellCommand(const std::string &command, const std::map<std::string, std::string> &environment) {
  const int status = platform::RunCommandLine(command, environment);
  return {status, !platform::CommandCouldNotRun(status)};
}

}  // namespace cli
