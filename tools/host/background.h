// Job control: the processes the host starts and the ones it signals. A
// job left to run on (--no-wait) in a process of its own, with its process
// id in a file per robot for discrobot cancel; the recording command of a
// publishing run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/job.h"
#include "term/output.h"
#include "host/session.h"

namespace cli {

// Where the background job of a robot (--no-wait) keeps its process id.
std::filesystem::path JobPidFile(const std::string &robot);

// --no-wait: starts the job (start returns the library's result) in a child
// process that follows it to its end; this process reports how the start
// went and returns. A start the library refuses is a Refused failure
// named after call.
int StartInBackground(Session &s, Output &out, const std::string &robot, const std::string &label,
                      const std::string &call, const std::function<uint32_t()> &start, const JobPolicy &policy);

// Cancels the background job of another discrobot process on this robot;
// false when there is none (or the run is contained, and signals no other
// process).
bool CancelBackgroundJob(Session &s, Output &out, const std::string &robot);

// Runs a shell command (sh -c; cmd /c on Windows) with these variables
// set, its standard output sent to standard error so that the host's own
// output (JSON with --json) stays clean.
struct ShellEnd {
  int status = 0;          // its exit status (128 + N for signal N)
  bool could_run = true;   // false: the shell could not run it (126, 127) or it did not start
};
ShellEnd RunShellCommand(const std::string &command, const std::map<std::string, std::string> &environment);

}  // namespace cli
