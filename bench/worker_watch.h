// A layer over a clock port that lets the benchmarks see each job worker
// end. Every thread the library starts is a job worker and calls the
// clock's thread_exiting hook as its last step, on its own thread; the
// layer notes there when that was on the clock and how much CPU time the
// thread used.
#pragma once

#include <atomic>
#include <cstdint>

#include "discrobot/port.h"

namespace discrobot::bench {

struct WorkerWatch {
  discrobot_clock_port inner{};
  std::atomic<int> spawned{0};  // threads the library created (counted as it creates them)
  std::atomic<int> ended{0};
  std::atomic<uint32_t> last_end_tick{0};  // inner clock's tick at the end
  // CPU time of the latest worker's thread from its first library step to
  // its last (what creating and ending the thread costs is left out).
  std::atomic<int64_t> last_start_cpu_ns{0};
  std::atomic<int64_t> last_thread_cpu_ns{0};
};

// The port to install (or to hand to the simulator): inner's operations,
// with hooks that note into watch and then call inner's own (a clock
// without hooks gets the layer's alone). watch must outlive every use of
// the port.
discrobot_clock_port WatchedClock(WorkerWatch &watch, const discrobot_clock_port &inner);

// CPU time the calling thread has used, in nanoseconds.
int64_t ThreadCpuNs();
// CPU time of the whole process (every thread, user and system).
int64_t ProcessCpuNs();

// Sleeps through port in steps of step_ms until watch has seen `count`
// workers end or limit_ms have passed on port's ticks; true when they
// ended.
bool SleepUntilWorkersEnded(const discrobot_clock_port &port, const WorkerWatch &watch, int count,
                            uint32_t step_ms, uint32_t limit_ms);

// After Robot_Destroy, which returns once the workers have done their last
// library step: sleeps until every worker the library created has left the
// watch too, so that the watch can go.
void SleepUntilWatchUnused(const discrobot_clock_port &port, const WorkerWatch &watch);

}  // namespace discrobot::bench
