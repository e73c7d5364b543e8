// discrobot: the command-line host of the disc-robot library. Every
// operation of the library from the shell, and whole publishing runs, on
// real robots or on the simulator.
#include <unistd.h>

#include <iostream>

#include "platform.h"
#include "run.h"

int main(int argc, char **argv) {
  // Ctrl-C cancels the job through the library: only the program itself
  // takes the process's signals over.
  cli::InstallInterruptHandler();
  cli::HostOptions options;
  options.terminal = cli::platform::IsTerminal(STDOUT_FILENO);
  options.terminal_fd = STDOUT_FILENO;
  return cli::RunDiscrobot(argc, argv, std::cout, std::cerr, options);
}
