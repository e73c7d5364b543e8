// The virtual clock holds its participants to one CPU while they take part,
// and gives each its own set of CPUs back as it leaves.
#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "discrobot/vclock.h"

namespace discrobot {
namespace {

using Cpus = std::vector<int>;

// The calling thread's set of CPUs as the system keeps it (on Windows,
// within the thread's group); empty where it is not known.
Cpus OwnCpus() {
  Cpus out;
#ifdef _WIN32
  // The mask is read only by replacing it.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return out;
  const DWORD_PTR own = SetThreadAffinityMask(GetCurrentThread(), process);
  if (own == 0) return out;
  SetThreadAffinityMask(GetCurrentThread(), own);
  for (int cpu = 0; cpu < static_cast<int>(sizeof own * 8); ++cpu)
    if (own & (DWORD_PTR{1} << cpu)) out.push_back(cpu);
#elif defined(__linux__)
  cpu_set_t own;
  if (pthread_getaffinity_np(pthread_self(), sizeof own, &own) != 0) return out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) out.push_back(cpu);
#endif
  return out;
}

// Sets the calling thread's CPUs, as its user would.
bool SetOwnCpus(const Cpus &cpus) {
#ifdef _WIN32
  DWORD_PTR mask = 0;
  for (int cpu : cpus) mask |= DWORD_PTR{1} << cpu;
  return SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#else
  (void)cpus;
  return false;
#endif
}

struct ClockDeleter {
  void operator()(discrobot_vclock *c) const { discrobot_vclock_destroy(c); }
};
using ClockPtr = std::unique_ptr<discrobot_vclock, ClockDeleter>;

// A clock, and this thread's own CPUs, given back after every test. A
// process held to one CPU, or one that may not change its threads' CPUs,
// shows nothing here.
class CpuHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (own_.size() < 2 || !SetOwnCpus(own_)) GTEST_SKIP() << "needs two CPUs it may choose from";
  }
  void TearDown() override { SetOwnCpus(own_); }

  ClockPtr NewClock() { return ClockPtr(discrobot_vclock_create(0, nullptr)); }

  const Cpus own_ = OwnCpus();
  ClockPtr clock_ = NewClock();
};

TEST_F(CpuHoldTest, ParticipantsShareOneCpuAndGetTheirOwnBack) {
  discrobot_vclock *clock = clock_.get();
  // Started before this thread is held, so that on Linux it inherits
  // nothing from it: whatever it is held to, the clock did.
  Cpus other_during;
  Cpus other_after;
  std::thread other([&] {
    discrobot_vclock_attach(clock);
    discrobot_vclock_sleep(clock, 10);
    other_during = OwnCpus();
    discrobot_vclock_detach(clock);
    other_after = OwnCpus();
  });
  discrobot_vclock_attach(clock);
  const Cpus held = OwnCpus();

  // A thread the library starts, through the port's hooks.
  discrobot_clock_port port;
  discrobot_vclock_port(clock, &port);
  void *token = port.thread_spawning(port.user);
  ASSERT_NE(token, nullptr);
  Cpus started_during;
  std::thread started([&] {
    port.thread_started(port.user, token);
    started_during = OwnCpus();
    port.thread_exiting(port.user);
  });

  discrobot_vclock_sleep(clock, 100);  // the others run meanwhile
  discrobot_vclock_detach(clock);
  const Cpus after = OwnCpus();
  other.join();
  started.join();

  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(other_during, held);
  EXPECT_EQ(started_during, held);
  EXPECT_EQ(after, own_);
  EXPECT_EQ(other_after, own_);
}

TEST_F(CpuHoldTest, ThreadsOutsideTheClockKeepTheirOwnCpus) {
  discrobot_vclock *clock = clock_.get();
  discrobot_vclock_attach(clock);
  const Cpus held = OwnCpus();
  ASSERT_EQ(held.size(), 1u);

  // A thread its user pinned to the other CPUs takes part from there.
  Cpus elsewhere;
  for (int cpu : own_)
    if (cpu != held.front()) elsewhere.push_back(cpu);
  Cpus pinned_during;
  Cpus pinned_after;
  std::thread pinned([&] {
    ASSERT_TRUE(SetOwnCpus(elsewhere));
    discrobot_vclock_attach(clock);
    discrobot_vclock_sleep(clock, 10);
    pinned_during = OwnCpus();
    discrobot_vclock_detach(clock);
    pinned_after = OwnCpus();
  });
  // One that sleeps unattached has its own CPUs back after the sleep.
  Cpus passing_after;
  std::thread passing([&] {
    ASSERT_TRUE(SetOwnCpus(own_));  // not the CPU inherited from this thread
    discrobot_vclock_sleep(clock, 20);
    passing_after = OwnCpus();
  });
  discrobot_vclock_sleep(clock, 100);
  discrobot_vclock_detach(clock);
  pinned.join();
  passing.join();

  EXPECT_EQ(pinned_during, elsewhere);
  EXPECT_EQ(pinned_after, elsewhere);
  EXPECT_EQ(passing_after, own_);
}

TEST_F(CpuHoldTest, ThreadInTwoClocksIsLetGoByTheClockThatHeldIt) {
  const ClockPtr second = NewClock();
  discrobot_vclock_attach(clock_.get());
  const Cpus held = OwnCpus();
  discrobot_vclock_attach(second.get());
  discrobot_vclock_detach(second.get());
  const Cpus after_second = OwnCpus();
  discrobot_vclock_detach(clock_.get());

  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(after_second, held);
  EXPECT_EQ(OwnCpus(), own_);
}

}  // namespace
}  // namespace discrobot
