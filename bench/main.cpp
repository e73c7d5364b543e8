// The benchmark binary: Google Benchmark's flags, plus
//   --stub_busy_ms=N  how long the stub robot of the real-clock runs stays
//                     busy after its move (default 5000; each of those runs
//                     takes about that long, and there are six);
//   --job_runs=N      timed runs of each virtual-time job (default: as many
//                     as fit in 50 ms of timed work).
// --benchmark_filter=PublishRatios runs the publishing run's three ratios
// alone (about a minute: one of the runs has 100,000 discs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "registrations.h"

namespace discrobot::bench {
namespace {
bool g_failed = false;
}  // namespace
void NoteFailure() { g_failed = true; }
bool AnyFailure() { return g_failed; }
}  // namespace discrobot::bench

int main(int argc, char **argv) {
  uint32_t busy_ms = 5000, job_runs = 0;
  std::vector<char *> args;
  constexpr const char kBusy[] = "--stub_busy_ms=";
  constexpr const char kRuns[] = "--job_runs=";
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kBusy, sizeof kBusy - 1) == 0) {
      busy_ms = static_cast<uint32_t>(std::strtoul(argv[i] + sizeof kBusy - 1, nullptr, 10));
    } else if (std::strncmp(argv[i], kRuns, sizeof kRuns - 1) == 0) {
      job_runs = static_cast<uint32_t>(std::strtoul(argv[i] + sizeof kRuns - 1, nullptr, 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  discrobot::bench::RegisterJobTimings(job_runs);
  discrobot::bench::RegisterWorkerCpu(busy_ms);
  discrobot::bench::RegisterPublishRatios();
  discrobot::bench::RegisterClockHandOver();
  discrobot::bench::RegisterRecordCost();
  discrobot::bench::RegisterReplayCost();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return discrobot::bench::AnyFailure() ? 1 : 0;
}
