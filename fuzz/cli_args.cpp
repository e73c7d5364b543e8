// Fuzzing the command line's arguments, in-process: the input is the
// argument list, one argument a line. Every run is contained (simulator,
// virtual time, no other process) and bounded in robot time; it must end
// with a documented exit status and standard error as a failure leaves it
// (cli_host.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  cli_fuzz::TheScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kMaxArgs = 32;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      if (args.size() == kMaxArgs) return 0;
      args.emplace_back();
      continue;
    }
    // The runs name files in the scratch folder only.
    if (c == '/') return 0;
    args.back() += c;
  }
  if (size == 0) args.clear();
  cli_fuzz::RunChecked(args);
  return 0;
}
