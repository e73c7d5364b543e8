// discrobot: the command-line host of the disc-robot library. Every
// operation of the library from the shell, and whole publishing runs, on
// real robots or on the simulator.
#include <iostream>

#include "platform/platform.h"
#include "commands/run.h"
#include "host/session.h"

int main(int argc, char **argv) {
  // Before anything is written: on Windows the console's text and its
  // control sequences.
  const cli::platform::StandardStreams streams;
  // Ctrl-C cancels the job through the library: only the program itself
  // takes the process's signals over.
  cli::InstallInterruptHandler();
  constexpr int kStandardOutput = 1, kStandardError = 2;
  cli::HostOptions options;
  options.terminal = cli::platform::IsTerminal(kStandardOutput);
  options.terminal_fd = kStandardOutput;
  if (cli::platform::IsTerminal(kStandardError)) options.error_terminal_fd = kStandardError;
  return cli::RunDiscrobot(argc, argv, std::cout, std::cerr, options);
}
