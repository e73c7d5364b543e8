#include "testing/load_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DISCROBOT_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define DISCROBOT_LOAD_SANITIZED 1
#endif
#endif

#if defined(DISCROBOT_LOAD_SANITIZED)
#include <cstddef>
// The sanitizers replace malloc and keep their own count of it; GCC ships
// no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace discrobot::testing {

uint64_t EnvNumber(const char *name, uint64_t fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "%s=%s is not a whole number; using %llu\n", name, text,
                 static_cast<unsigned long long>(fallback));
    return fallback;
  }
  return value;
}

Watchdog::Watchdog(discrobot_vclock *clock, std::function<std::string()> describe,
                   uint32_t stall_seconds)
    : clock_(clock), describe_(std::move(describe)), stall_seconds_(stall_seconds),
      thread_([this] { Watch(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Step(const char *name, uint64_t virtual_limit_ms) {
  step_.store(name);
  limit_ms_.store(virtual_limit_ms);
}

void Watchdog::Watch() {
  using Clock = std::chrono::steady_clock;
  uint64_t last_virtual = discrobot_vclock_elapsed(clock_);
  Clock::time_point last_move = Clock::now();
  std::unique_lock hold(mutex_);
  while (!wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop_; })) {
    const uint64_t now = discrobot_vclock_elapsed(clock_);
    if (now != last_virtual) {
      last_virtual = now;
      last_move = Clock::now();
    }
    if (now > limit_ms_.load()) {
      Fire("still under way at virtual " + std::to_string(now) + " ms, past its limit of " +
           std::to_string(limit_ms_.load()) + " ms");
    }
    if (Clock::now() - last_move > std::chrono::seconds(stall_seconds_)) {
      Fire("virtual time has stood at " + std::to_string(now) + " ms for " +
           std::to_string(stall_seconds_) + " s of real time");
    }
  }
}

void Watchdog::Fire(const std::string &why) {
  std::fprintf(stderr, "\nWATCHDOG: the step \"%s\" is stuck: %s\n", step_.load(), why.c_str());
  std::fflush(stderr);
  // The description may need a lock a stuck thread holds: it gets a few
  // seconds, then the process ends without it.
  std::thread([this] {
    const std::string text = describe_();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }).detach();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::fprintf(stderr, "WATCHDOG: the description did not come within 5 s\n");
  std::fflush(stderr);
  std::_Exit(3);
}

namespace {

[[maybe_unused]] int64_t EntriesIn(const char *folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return -1;
  int64_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return -1;
    ++count;
  }
  return count;
}

}  // namespace

ProcessResources MeasureProcess() {
  // A sanitizer's runtime starts a thread of its own when the process
  // starts its first one: started here, it is in every count.
  static std::once_flag first;
  std::call_once(first, [] { std::thread([] {}).join(); });
  ProcessResources r;
#if defined(__linux__)
  // The listing of /proc/self/fd holds one descriptor of its own, every time.
  r.fds = EntriesIn("/proc/self/fd");
  r.threads = EntriesIn("/proc/self/task");
#endif
#if defined(DISCROBOT_LOAD_SANITIZED)
  r.heap = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Small blocks in the arenas, and the large ones malloc maps on its own.
  const struct mallinfo2 info = mallinfo2();
  r.heap = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
  return r;
}

std::string ResourcesText(const ProcessResources &r) {
  return std::to_string(r.fds) + " file descriptors, " + std::to_string(r.threads) +
         " threads, " + std::to_string(r.heap) + " heap bytes";
}

}  // namespace discrobot::testing
