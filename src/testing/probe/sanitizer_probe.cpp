// A program with a planted fault of each kind the sanitizers find, built
// with the flags of the sanitized build, for the check that a finding fails
// the run (scripts/sanitizer_probe_test.sh).
//
// usage: sanitizer_probe none|overflow|heap|race
// Each fault comes from a value the compiler cannot see, so that it stays in
// the program as written.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

volatile int g_operand = INT_MAX;  // volatile: read at run time
volatile int g_index = 4;

int SignedOverflow() { return g_operand + 1; }

int HeapOverflow() {
  const auto values = std::make_unique<int[]>(4);
  values[g_index] = 1;  // one past the end
  return values[0];
}

int DataRace() {
  int counter = 0;  // written by two threads, unguarded
  std::thread other([&counter] {
    for (int i = 0; i < 1000; ++i) counter = counter + 1;
  });
  for (int i = 0; i < 1000; ++i) counter = counter + 1;
  other.join();
  return counter;
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  int result = 0;
  if (std::strcmp(mode, "overflow") == 0) {
    result = SignedOverflow();
  } else if (std::strcmp(mode, "heap") == 0) {
    result = HeapOverflow();
  } else if (std::strcmp(mode, "race") == 0) {
    result = DataRace();
  } else if (std::strcmp(mode, "none") != 0) {
    std::fprintf(stderr, "usage: sanitizer_probe none|overflow|heap|race\n");
    return 2;
  }
  // The planted fault, reported and survived, ends here with status 0.
  std::printf("sanitizer_probe %s: carried on (%d)\n", mode, result);
  return 0;
}
