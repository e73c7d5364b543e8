// Fuzzing the scenario files the command line takes (--sim FILE), in-process:
// the input is the file. The command line reads its own keys (a robot's
// "kiosk" and "operator_moves", the "publish" settings) beside the
// simulator's; each scenario is listed, shown and published on, and every
// run must end with a documented exit status and at most one line on
// standard error.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "cli_host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  cli_fuzz::TheScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = "fuzzed-scenario.json";
  auto write = [&] {
    std::ofstream(cli_fuzz::TheScratch().dir() / file, std::ios::binary).write(reinterpret_cast<const char *>(data),
                                                 static_cast<std::streamsize>(size));
  };
  // A scenario that does not load stops at the first run.
  write();
  if (cli_fuzz::RunChecked({"--sim", file, "list"}) != 0) return 0;
  write();
  cli_fuzz::RunChecked({"--sim", file, "--json", "status", "1"});
  write();
  cli_fuzz::RunChecked({"--sim", file, "publish", "--retry", "1"});
  write();
  cli_fuzz::RunChecked({"--sim", file, "load-drive", "1", "--retry", "1"});
  return 0;
}
