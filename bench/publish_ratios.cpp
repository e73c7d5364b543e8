// The publishing run of the command line as a whole program, three ratios
// in one run of this binary (each against its own baseline, measured here
// and now, so that the machine's speed cancels out):
//
//   spread_over_pinned       a 10,000-disc run over every CPU this process
//                            may use, over the same run held to one CPU: on
//                            virtual time only one thread runs at a time,
//                            so handing the clock over between threads
//                            must not cost more when they sit on different
//                            CPUs (goal: at most 1.1)
//   per_disc_100k_over_1k    the time per disc of a 100,000-disc run over
//                            that of a 1,000-disc run, both on one CPU:
//                            nothing in the run may grow with the discs
//                            already done (goal: at most 1.2)
//   memory_100k_over_1k      the peak memory (resident) of those two runs
//                            with --json: the run keeps a few bytes a disc,
//                            and writes its summary as it makes it (goal:
//                            at most 1.5)
//
// Each run is the program started afresh on the built-in clock's virtual
// time, on a scenario of its own (kiosk mode: both bins hold the discs)
// with simulated robots that start afresh; its output goes nowhere. POSIX
// systems only: the runs are children of this process, held to CPUs by
// affinity and measured by what wait4 reports.
#include <benchmark/benchmark.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registrations.h"

namespace discrobot::bench {
namespace {

struct Goal {
  const char *name;
  double most;
};
constexpr Goal kSpread{"spread_over_pinned", 1.1};
constexpr Goal kPerDisc{"per_disc_100k_over_1k", 1.2};
constexpr Goal kMemory{"memory_100k_over_1k", 1.5};

struct Measured {
  double seconds = 0;
  long peak_kb = 0;  // resident, as wait4 reports it
  bool ok = false;
};

// The CPUs this process may use.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Runs discrobot with args, on the given CPUs; its output goes nowhere.
Measured Run(const std::vector<std::string> &args, const std::vector<int> &cpus) {
  Measured m;
  std::vector<char *> argv;
  std::string program = DISCROBOT_CLI;
  argv.push_back(program.data());
  std::vector<std::string> words = args;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// A publishing run of `discs` discs on a scenario of its own in folder.
Measured Publish(const std::filesystem::path &folder, uint32_t discs, bool json, const std::vector<int> &cpus) {
  const std::filesystem::path scenario = folder / ("discs-" + std::to_string(discs) + ".json");
  std::ofstream(scenario) << R"({"robots": [{"queue": "Bench Robot", "model": "Quillon Pro", "right": )"
                          << (discs + 1) / 2 << R"(, "left": )" << discs / 2
                          << R"(, "print_ms": 1000, "kiosk": true}], "publish": {"record_ms": 0}})";
  std::vector<std::string> args;
  if (json) args.push_back("--json");
  args.insert(args.end(), {"--sim", scenario.string(), "--sim-state", (folder / "state").string(), "--sim-reset",
                           "publish", "--discs", std::to_string(discs)});
  return Run(args, cpus);
}

void Ratios(benchmark::State &state) {
  const std::vector<int> cpus = AllowedCpus();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("discrobot-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string error;
  for (auto _ : state) {
    if (cpus.empty()) {
      error = "the CPUs this process may use are not known";
      break;
    }
    const std::vector<int> one = {cpus.front()};
    const Measured pinned = Publish(folder, 10000, false, one);
    const Measured spread = Publish(folder, 10000, false, cpus);
    const Measured small = Publish(folder, 1000, true, one);
    const Measured large = Publish(folder, 100000, true, one);
    if (!pinned.ok || !spread.ok || !small.ok || !large.ok) {
      error = "a publishing run failed";
      break;
    }
    const double spread_ratio = spread.seconds / pinned.seconds;
    const double per_disc = (large.seconds / 100000) / (small.seconds / 1000);
    const double memory = static_cast<double>(large.peak_kb) / static_cast<double>(small.peak_kb);
    state.counters[kSpread.name] = spread_ratio;
    state.counters[kPerDisc.name] = per_disc;
    state.counters[kMemory.name] = memory;
    state.counters["cpus"] = static_cast<double>(cpus.size());
    state.counters["pinned_s"] = pinned.seconds;
    state.counters["spread_s"] = spread.seconds;
    state.counters["peak_kb_1k"] = static_cast<double>(small.peak_kb);
    state.counters["peak_kb_100k"] = static_cast<double>(large.peak_kb);
    // Said also when a goal is missed, which hides the counters.
    std::fprintf(stderr,
                 "PublishRatios: %s %.2f (%.2f s over %.2f s, %zu CPUs), %s %.2f, %s %.2f (%ld KB over %ld KB)\n",
                 kSpread.name, spread_ratio, spread.seconds, pinned.seconds, cpus.size(), kPerDisc.name, per_disc,
                 kMemory.name, memory, large.peak_kb, small.peak_kb);
    for (const auto &[goal, value] : {std::pair{kSpread, spread_ratio}, {kPerDisc, per_disc}, {kMemory, memory}})
      if (value > goal.most) {
        char text[128];
        std::snprintf(text, sizeof text, "%s is %.2f, above its goal of %.2f", goal.name, value, goal.most);
        error = text;
      }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!error.empty()) {
    NoteFailure();
    state.SkipWithError(error.c_str());
  }
}

}  // namespace

void RegisterPublishRatios() {
  benchmark::RegisterBenchmark("PublishRatios", Ratios)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace discrobot::bench

#else

namespace discrobot::bench {
// The runs are measured as POSIX children; a Windows build has none.
void RegisterPublishRatios() {}
}  // namespace discrobot::bench

#endif
