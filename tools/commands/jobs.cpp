// jobs: the jobs of this user's discrobot processes that cancel reaches
// (background jobs, and commands' jobs in other terminals), and how each
// background job ended, told once.
#include <algorithm>
#include <memory>

#include "commands/commands.h"
#include "host/job_notes.h"
#include "host/render.h"
#include "host/session.h"
#include "platform/platform.h"
#include "words/codes.h"
#include "world/state_file.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace jobs_cmd {

struct JobsArgs {
  bool wait = false;
};

// How often --wait looks at the jobs, in real time: they run in processes
// of their own, on their own time.
constexpr uint32_t kLookMs = 200;

record::JobListed Listed(const JobNote &note) {
  record::JobListed j;
  j.robot = note.robot;
  j.job = note.job;
  j.command = note.command;
  j.process = note.process;
  j.background = note.background;
  return j;
}

int Run(Output &out, const JobsArgs &args) {
  while (args.wait) {
    const JobsFound found = FindJobs(false);
    if (found.running.empty()) break;
    if (Interrupted()) return kExitInterrupted;
    platform::WaitForProcessEnd(found.running.front().process, kLookMs);
  }
  const JobsFound found = FindJobs(true);
  std::vector<std::pair<int64_t, record::JobListed>> all;
  for (const JobNote &note : found.running) {
    record::JobListed j = Listed(note);
    // The holder of its robots tells the step it last saved them after.
    if (!note.state.empty()) {
      const HolderNote holder = StateFile(note.state, false).ReadHolder();
      if (holder.process == note.process) j.last_step = holder.last_step;
    }
    all.emplace_back(note.since, j);
  }
  for (const JobOutcome &outcome : found.outcomes) {
    record::JobListed j = Listed(outcome.job);
    j.running = false;
    if (outcome.told) j.status = outcome.status;
    j.text = outcome.text;
    j.json = outcome.json;
    all.emplace_back(outcome.job.since, j);
  }
  std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  record::JobsListed listed;
  for (auto &[since, j] : all) listed.jobs.push_back(std::move(j));
  Renderer(out).Take(listed);
  return kExitOk;
}

Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<JobsArgs>();
  o.Flag("--wait", args->wait, "first wait until every job has ended");
  Invocation invocation;
  invocation.alone = [args](Output &out) { return Run(out, *args); };
  // The jobs are other processes': a contained run reaches none.
  invocation.outside_process = [] { return std::string("jobs"); };
  return invocation;
}

}  // namespace jobs_cmd
}  // namespace

const Command kJobsCommand{"jobs",
                           "the running jobs cancel reaches, and how background jobs ended (told once)",
                           "discrobot jobs\ndiscrobot --json jobs --wait", jobs_cmd::SetUp};

}  // namespace cli
