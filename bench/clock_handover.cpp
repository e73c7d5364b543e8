// The virtual clock's hand-overs with its threads free to run on any CPU,
// against the same threads held to one CPU by their host (as `taskset -c`
// would), in one run. Every sleep of the workload hands the clock over to
// another thread, so the run is hand-overs and nothing else: a clock that
// wakes its next thread on another CPU shows here as a ratio well above 1.
//
// Counters:
//   spread_ms            real ms of the workload on the process's CPUs
//   pinned_ms            real ms of the same workload on one CPU
//   spread_over_pinned   spread_ms / pinned_ms
//   hand_overs           sleeps in one workload, each a hand-over
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "discrobot/vclock.h"
#include "registrations.h"

namespace discrobot::bench {
namespace {

constexpr int kThreads = 7;  // as many as a publishing run keeps busy
constexpr int kSleeps = 3000;  // each thread's

// Holds the calling thread to one CPU while it lives, as its host would,
// and gives it its own set back after. Holds nothing where the system says
// no: the run is then spread, and the ratio near 1 says nothing.
class OneCpu {
 public:
  explicit OneCpu(int cpu) {
#ifdef _WIN32
    own_ = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu);
    held_ = own_ != 0;
#else
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    held_ = pthread_getaffinity_np(pthread_self(), sizeof own_, &own_) == 0 &&
            pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
#endif
  }
  ~OneCpu() {
    if (!held_) return;
#ifdef _WIN32
    SetThreadAffinityMask(GetCurrentThread(), own_);
#else
    pthread_setaffinity_np(pthread_self(), sizeof own_, &own_);
#endif
  }
  OneCpu(const OneCpu &) = delete;
  OneCpu &operator=(const OneCpu &) = delete;

 private:
#ifdef _WIN32
  DWORD_PTR own_ = 0;
#else
  cpu_set_t own_{};
#endif
  bool held_ = false;
};

int CpuNow() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessorNumber());
#else
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : cpu;
#endif
}

// One thread of the workload: sleeps of its own length, so that the clock
// hands over between all of them in turn. cpu < 0: where it may.
void Sleeper(discrobot_vclock *clock, std::atomic<int> &attached, int index, int cpu) {
  std::optional<OneCpu> held;
  if (cpu >= 0) held.emplace(cpu);
  discrobot_vclock_attach(clock);
  attached.fetch_add(1);
  for (int i = 0; i < kSleeps; ++i) discrobot_vclock_sleep(clock, static_cast<uint32_t>(index + 1));
  discrobot_vclock_detach(clock);
}

// The workload's real time in ms, its threads on `cpu` (< 0: anywhere).
double RunWorkload(int cpu) {
  discrobot_vclock *clock = discrobot_vclock_create(0, nullptr);
  if (clock == nullptr) return 0;
  std::optional<OneCpu> held;
  if (cpu >= 0) held.emplace(cpu);
  const auto started = std::chrono::steady_clock::now();
  {
    // Time stands still while this thread takes part, so that no sleeper
    // runs alone (and hands over to nobody) before the last one has come.
    discrobot_vclock_attach(clock);
    std::atomic<int> attached{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(Sleeper, clock, std::ref(attached), i, cpu);
    while (attached.load() < kThreads) std::this_thread::yield();
    discrobot_vclock_detach(clock);
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  discrobot_vclock_destroy(clock);
  return took.count();
}

void ClockHandOver(benchmark::State &state) {
  double spread = 0;
  double pinned = 0;
  for (auto _ : state) {
    spread = RunWorkload(-1);
    pinned = RunWorkload(CpuNow());
    state.SetIterationTime(spread / 1000.0);
  }
  state.counters["spread_ms"] = spread;
  state.counters["pinned_ms"] = pinned;
  state.counters["spread_over_pinned"] = pinned > 0 ? spread / pinned : 0.0;
  state.counters["hand_overs"] = kThreads * kSleeps;
}

}  // namespace

void RegisterClockHandOver() {
  benchmark::RegisterBenchmark("VirtualClock/HandOver", ClockHandOver)
      ->Iterations(1)
      ->Repetitions(3)  // a single run is at the mercy of the scheduler
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace discrobot::bench
