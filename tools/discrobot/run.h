// The command line as a function: what the discrobot program runs, and what
// a test or a fuzzing harness calls in its own process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace cli {

// What the caller lets one run of the command line do beyond its own
// streams. The program allows everything; an in-process caller contains
// the run, so that nothing it is given can outlive or escape the call.
struct HostOptions {
  // Standard output is a terminal: progress lines drawn in place, redraws.
  bool terminal = false;
  // The terminal's file descriptor, whose width the text is fitted to; -1:
  // not known ($COLUMNS, else 80 columns).
  int terminal_fd = -1;
  // Held to the simulator on virtual time, as fast as it goes, with no other
  // process: --no-sim, --realtime, --no-wait and --record-cmd are refused,
  // cancel does not signal another process's job, and the simulated robots
  // are kept only in a file --sim-state names, never in the user's.
  bool contained = false;
  // On virtual time, a run that goes past this much robot time (ms) is
  // ended as if interrupted; 0: no limit.
  uint64_t robot_ms_limit = 0;
  // The folder relative file names (--sim, --log, --trace, --sim-registry,
  // --sim-state) are taken in; empty: the process's current folder. An
  // in-process caller keeps a run's files apart without changing the
  // process's folder.
  std::string folder;
};

// One run of the command line: argv as main gets it, output and errors to
// the streams given. Returns the exit status (docs/cli.md lists them); it
// throws nothing and never ends the process. The caller installs the
// interrupt handler, if it wants Ctrl-C to cancel the run's job.
int RunDiscrobot(int argc, char **argv, std::ostream &out, std::ostream &err,
                 const HostOptions &options = {});

// Takes SIGINT and SIGTERM over for the process: the first cancels the
// run's job through the library, a second ends the process at once.
void InstallInterruptHandler();

}  // namespace cli
