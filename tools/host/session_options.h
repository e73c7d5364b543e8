// What a session of the command line is set up from: the options before
// the command (every command has them), and what the caller lets a run do
// beyond its own streams.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The options before the command, for every command.
struct GlobalOptions {
  bool sim_given = false;     // --sim
  std::string scenario_file;  // --sim FILE; empty: the built-in scenario
  bool no_sim = false;        // --no-sim: the machine's own spooler
  bool realtime = false;
  std::string log_file;
  int log_level = 3;
  bool json = false;
  std::string trace_file;
  std::string record_file;    // --record: the library records the session here
  double speed = -1;          // robot seconds per real second on virtual time; <0: chosen
  std::string drive;          // the recorder's device, for the tray callback on real robots
  std::string sim_registry;   // keeps the simulated Windows registry in this file
  std::string command_line;   // as typed, for the header of the run in the log
  std::string command;        // the command's name ("publish"), which names its jobs
  std::string sim_state;      // keeps the simulated robots here between commands; empty: the user's file
  bool sim_reset = false;     // the simulated robots start afresh from the scenario
};

// What the caller lets one run of the command line do beyond its own
// streams. The program allows everything; an in-process caller contains
// the run, so that nothing it is given can outlive or escape the call.
struct HostOptions {
  // Standard output is a terminal: progress lines drawn in place, redraws.
  bool terminal = false;
  // The terminal's file descriptor, whose width the text is fitted to; -1:
  // not known ($COLUMNS, else 80 columns).
  int terminal_fd = -1;
  // Standard error's terminal, whose width the error lines are folded to;
  // -1: standard error is no terminal, and its lines are written whole.
  int error_terminal_fd = -1;
  // Held to the simulator on virtual time, as fast as it goes, with no other
  // process: --no-sim, --realtime, --no-wait and --record-cmd are refused,
  // cancel does not signal another process's job, and the simulated robots
  // are kept only in a file --sim-state names, never in the user's.
  bool contained = false;
  // On virtual time, a run that goes past this much robot time (ms) is
  // ended as if interrupted; 0: no limit.
  uint64_t robot_ms_limit = 0;
  // On virtual time, jobs are followed by looking at them every half second
  // instead of waiting on the clock's alarm between the looks that matter:
  // what both tell must be the same.
  bool follow_by_looking = false;
  // On virtual time, the tick the clock starts at; a test starts it close to
  // the tick counter's wrap at 2^32 ms (on Windows every 49.7 days of
  // uptime), which a long run passes.
  uint32_t start_tick = 1000;
  // The folder relative file names (--sim, --log, --trace, --sim-registry,
  // --sim-state) are taken in; empty: the process's current folder. An
  // in-process caller keeps a run's files apart without changing the
  // process's folder.
  std::string folder;
};

}  // namespace cli
