// What a worker costs the machine while it waits for a robot on the real
// clock. The stub robot stays busy for a while after the one move of the
// job, so the worker spends nearly all of the job in its 2000 ms wait and
// its 500 ms polls. Its thread's CPU time is set against that of a thread
// started at the same moment that only sleeps through the clock port in
// the same rhythm; both are given per minute of job.
//
// Counters:
//   job_ms                  real ms from the host's call to the worker's end
//   worker_cpu_us_per_min   the worker thread's CPU time per minute of job
//   sleeper_cpu_us_per_min  the sleeping thread's, per minute of its sleep
//   cpu_ratio               worker / sleeper
//   process_cpu_us_per_min  the whole process over the job (host, worker,
//                           sleeper and stub together)
//   status_reads            status replies the stub gave during the job
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "registrations.h"
#include "stub_robot.h"
#include "worker_watch.h"

namespace discrobot::bench {
namespace {

constexpr uint32_t kAfterWriteMs = 2000;
constexpr uint32_t kPollMs = 500;
constexpr uint32_t kHostStepMs = 250;

// A thread that does nothing but sleep through the clock port, as the
// worker does between its status reads, for at least busy_ms.
struct Sleeper {
  std::atomic<bool> done{false};
  std::atomic<int64_t> cpu_ns{0};
  std::atomic<uint32_t> slept_ms{0};
};

void Sleep(const discrobot_clock_port clock, uint32_t busy_ms, Sleeper &s) {
  const int64_t cpu0 = ThreadCpuNs();
  const uint32_t start = clock.tick_ms(clock.user);
  clock.sleep_ms(clock.user, kAfterWriteMs);
  while (clock.tick_ms(clock.user) - start < busy_ms) clock.sleep_ms(clock.user, kPollMs);
  s.slept_ms.store(clock.tick_ms(clock.user) - start);
  s.cpu_ns.store(ThreadCpuNs() - cpu0);
  s.done.store(true);
}

double PerMinute(int64_t ns, uint64_t ms) {
  return ms == 0 ? 0.0 : static_cast<double>(ns) / 1000.0 * 60000.0 / static_cast<double>(ms);
}

void WorkerCpu(benchmark::State &state) {
  const auto busy_ms = static_cast<uint32_t>(state.range(0));
  const auto log_level = static_cast<uint32_t>(state.range(1));
  const std::string log_path = "/tmp/discrobot-bench-" + std::to_string(::getpid()) + ".log";

  discrobot_clock_port real{};
  discrobot_get_clock_port(&real);
  WorkerWatch watch;
  const discrobot_clock_port clock = WatchedClock(watch, real);
  StubRobot robot;
  robot.clock = clock;
  robot.busy_ms = busy_ms;
  const discrobot_spooler_port spooler = StubSpooler(robot);
  if (discrobot_set_clock_port(&clock) != DISCROBOT_PORT_OK ||
      discrobot_set_spooler_port(&spooler) != DISCROBOT_PORT_OK) {
    NoteFailure();
    state.SkipWithError("the ports could not be installed");
    return;
  }
  Robot_Initialize(log_level ? log_path.c_str() : nullptr, log_level);
  char name[100];
  uint32_t count = 1;
  const bool found = Robot_EnumRobots(name, sizeof name, &count) == RES_SUCCESS && count == 1;

  uint64_t job_ms = 0, window_ms = 0;
  int64_t worker_ns = 0, process_ns = 0;
  uint32_t reads = 0;
  Sleeper sleeper;
  for (auto _ : state) {
    if (!found) {
      NoteFailure();
      state.SkipWithError("discovery did not find the stub robot");
      break;
    }
    const uint32_t reads0 = robot.status_reads.load();
    const int64_t process0 = ProcessCpuNs();
    const uint32_t tick0 = clock.tick_ms(clock.user);
    std::thread(Sleep, clock, busy_ms, std::ref(sleeper)).detach();
    const uint32_t result =
        Robot_MoveDiscBetweenLocations(kStubQueue, LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN);
    const bool ended = result == RES_SUCCESS &&
                       SleepUntilWorkersEnded(clock, watch, 1, kHostStepMs, busy_ms + 60000);
    while (!sleeper.done.load()) clock.sleep_ms(clock.user, kHostStepMs);
    window_ms = clock.tick_ms(clock.user) - tick0;
    process_ns = ProcessCpuNs() - process0;
    if (!ended) {
      NoteFailure();
      state.SkipWithError("the job did not end");
      break;
    }
    job_ms = watch.last_end_tick.load() - tick0;
    worker_ns = watch.last_thread_cpu_ns.load();
    reads = robot.status_reads.load() - reads0;
    state.SetIterationTime(static_cast<double>(job_ms) / 1000.0);
  }
  Robot_Destroy();
  SleepUntilWatchUnused(clock, watch);
  discrobot_set_spooler_port(nullptr);
  discrobot_set_clock_port(nullptr);
  if (log_level) std::remove(log_path.c_str());

  const double worker = PerMinute(worker_ns, job_ms);
  const double sleeper_cpu = PerMinute(sleeper.cpu_ns.load(), sleeper.slept_ms.load());
  state.counters["job_ms"] = static_cast<double>(job_ms);
  state.counters["worker_cpu_us_per_min"] = worker;
  state.counters["sleeper_cpu_us_per_min"] = sleeper_cpu;
  state.counters["cpu_ratio"] = sleeper_cpu > 0 ? worker / sleeper_cpu : 0.0;
  state.counters["process_cpu_us_per_min"] = PerMinute(process_ns, window_ms);
  state.counters["status_reads"] = reads;
}

}  // namespace

void RegisterWorkerCpu(uint32_t busy_ms) {
  benchmark::RegisterBenchmark("Worker/RealClock/StubRobot", WorkerCpu)
      ->ArgNames({"busy_ms", "log"})
      ->Args({busy_ms, 0})
      ->Args({busy_ms, 5})
      ->Iterations(1)
      ->Repetitions(3)  // a single run is at the mercy of the scheduler
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace discrobot::bench
