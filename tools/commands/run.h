// The command line as a function: what the discrobot program runs, and what
// a test or a fuzzing harness calls in its own process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/session_options.h"

namespace cli {

// One run of the command line: argv as main gets it, output and errors to
// the streams given. Returns the exit status (docs/cli.md lists them); it
// throws nothing and never ends the process. The caller installs the
// interrupt handler, if it wants Ctrl-C to cancel the run's job.
int RunDiscrobot(int argc, char **argv, std::ostream &out, std::ostream &err,
                 const HostOptions &options = {});

}  // namespace cli
