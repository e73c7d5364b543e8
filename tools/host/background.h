// Job control: the processes the host starts and the ones it signals. A
// job left to run on (--no-wait) in a process of its own, noted in the
// runtime folder (host/job_notes.h) for discrobot cancel and discrobot
// jobs, with its outcome kept there at its end; a job of another discrobot
// process cancelled; the recording command of a publishing run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/job.h"
#include "host/session.h"
#include "term/output.h"

namespace cli {

// What a background job does in its process. Its records go to sink; the
// last of them, those that say how it ended, are kept as its outcome.
// tell hands the parent how the start went (the library's result;
// RES_SUCCESS: it runs), once; the job returns its exit status.
using BackgroundWork =
    std::function<int(RecordSink &sink, const std::function<void(uint32_t result)> &tell)>;

// --no-wait: runs the work in a child process of its own; this process
// reports how the start went and returns. A start the library refuses is a
// Refused failure named after call.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const BackgroundWork &work);
// The same for a movement's job: start returns the library's result, and
// the child follows the job to its end.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const std::function<uint32_t()> &start, const JobPolicy &policy);

// Cancels the job that another discrobot process runs on this robot of the
// same robots (the same state file): a background job, or a command in
// another terminal, asked to stop as Ctrl-C would (it cancels through its
// library), and waited for. The exit status: 0, or 7 when the process did
// not end in time; none when no such job runs (or the run is contained,
// and signals no other process).
std::optional<int> CancelOtherJob(Session &s, Output &out, const std::string &robot);

// Beside the command that holds the simulated robots (a status from
// another terminal): that command, as the session found it; none when this
// run holds them.
std::optional<record::Holder> ShownHolder(const Session &s);
record::Holder HolderRecord(const HolderNote &note);

// Runs a shell command (sh -c; cmd /c on Windows) with these variables
// set, its standard output sent to standard error so that the host's own
// output (JSON with --json) stays clean.
struct ShellEnd {
  int status = 0;          // its exit status (128 + N for signal N)
  bool could_run = true;   // false: the shell could not run it (126, 127) or it did not start
};
ShellEnd RunShellCommand(const std::string &command, const std::map<std::string, std::string> &environment);

}  // namespace cli
