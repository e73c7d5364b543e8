/*
 * Wraps a clock port so that worker threads are counted and timed on their way through its thread
 * hooks. The library calls the wrapped port, whose user pointer is the watch; each operation finds
 * the watch there and passes the call on with the inner clock's own user pointer. Hooks write the
 * atomics on the creating and worker threads, while the two wait functions poll the counts from
 * another thread.
 */
#include "worker_watch.h"

#include <sys/resource.h>

#include <ctime>

namespace discrobot::bench {
namespace {

WorkerWatch &Of(void *user) { return *static_cast<WorkerWatch *>(user); }

uint32_t Tick(void *user) {
  const WorkerWatch &w = Of(user);
  return w.inner.tick_ms(w.inner.user);
}

void Sleep(void *user, uint32_t ms) {
  const WorkerWatch &w = Of(user);
  w.inner.sleep_ms(w.inner.user, ms);
}

void LocalTime(void *user, discrobot_local_time *out) {
  const WorkerWatch &w = Of(user);
  w.inner.local_time(w.inner.user, out);
}

void *Spawning(void *user) {
  WorkerWatch &w = Of(user);
  // Counted before the thread exists, so a waiter comparing ended with spawned cannot overlook one
  // still starting; SpawnFailed takes the count back.
  w.spawned.fetch_add(1);
  return w.inner.thread_spawning ? w.inner.thread_spawning(w.inner.user) : nullptr;
}

void Started(void *user, void *token) {
  WorkerWatch &w = Of(user);
  w.last_start_cpu_ns.store(ThreadCpuNs());
  if (w.inner.thread_started) w.inner.thread_started(w.inner.user, token);
}

void SpawnFailed(void *user, void *token) {
  WorkerWatch &w = Of(user);
  w.spawned.fetch_sub(1);
  if (w.inner.thread_spawn_failed) w.inner.thread_spawn_failed(w.inner.user, token);
}

void Exiting(void *user) {
  WorkerWatch &w = Of(user);
  // A copy on the stack, because the inner hook is still called after the watch may be gone.
  const discrobot_clock_port inner = w.inner;
  // All noted before the inner clock hears of it: on a virtual clock the
  // thread still takes part until then, so time has not moved since its
  // end, and whoever waits for the count sees it at its next wake. The
  // count is the last touch of watch: the waiter may free it then.
  w.last_thread_cpu_ns.store(ThreadCpuNs() - w.last_start_cpu_ns.load());
  w.last_end_tick.store(inner.tick_ms(inner.user));
  w.ended.fetch_add(1);
  if (inner.thread_exiting) inner.thread_exiting(inner.user);
}

int32_t TakesPart(void *user) {
  const WorkerWatch &w = Of(user);
  return w.inner.thread_takes_part ? w.inner.thread_takes_part(w.inner.user) : 1;
}

int64_t Ns(const timespec &t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

discrobot_clock_port WatchedClock(WorkerWatch &watch, const discrobot_clock_port &inner) {
  watch.inner = inner;
  discrobot_clock_port port = inner;
  port.user = &watch;
  port.tick_ms = Tick;
  port.sleep_ms = Sleep;
  port.local_time = LocalTime;
  port.thread_spawning = Spawning;
  port.thread_started = Started;
  port.thread_spawn_failed = SpawnFailed;
  port.thread_exiting = Exiting;
  // Stays null if inner has none, so the library still sees the optional member as absent.
  port.thread_takes_part = inner.thread_takes_part ? TakesPart : nullptr;
  return port;
}

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Ns(t);
}

int64_t ProcessCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval &v) { return int64_t{v.tv_sec} * 1'000'000 + v.tv_usec; };
  // Microseconds to nanoseconds: 1 s user plus 500,000 us system is 1,500,000 us, giving
  // 1,500,000,000.
  return (us(usage.ru_utime) + us(usage.ru_stime)) * 1000;
}

bool SleepUntilWorkersEnded(const discrobot_clock_port &port, const WorkerWatch &watch, int count,
                            uint32_t step_ms, uint32_t limit_ms) {
  const uint32_t start = port.tick_ms(port.user);
  while (watch.ended.load() < count) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (port.tick_ms(port.user) - start >= limit_ms) return false;
    port.sleep_ms(port.user, step_ms);
  }
  return true;
}

// Spawned is read afresh on each pass, and there is no time limit.
void SleepUntilWatchUnused(const discrobot_clock_port &port, const WorkerWatch &watch) {
  while (watch.ended.load() < watch.spawned.load()) port.sleep_ms(port.user, 1);
}

}  // namespace discrobot::bench
