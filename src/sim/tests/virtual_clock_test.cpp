#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "discrobot/vclock.h"

namespace discrobot {
namespace {

// A one-shot latch that waits by yielding: std::latch of GCC 12's libstdc++
// on mingw can miss its wake-up and hang (seen under Wine).
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  void count_down() { count_.fetch_sub(1); }
  void wait() const {
    while (count_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<std::ptrdiff_t> count_;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

struct ClockDeleter {
  void operator()(discrobot_vclock *c) const { discrobot_vclock_destroy(c); }
};
using ClockPtr = std::unique_ptr<discrobot_vclock, ClockDeleter>;

discrobot_local_time Time(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi,
                          uint16_t s) {
  return discrobot_local_time{y, mo, d, h, mi, s};
}

std::string Text(const discrobot_local_time &t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

// A clock, a timeline of (who, virtual ms) marks, and the default clock port
// restored after every test.
class VirtualClockTest : public ::testing::Test {
 protected:
  void TearDown() override { discrobot_set_clock_port(nullptr); }

  void Install() {
    discrobot_clock_port port;
    discrobot_vclock_port(clock_.get(), &port);
    ASSERT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_OK);
  }

  void Mark(const std::string &who) {
    std::lock_guard hold(mutex_);
    marks_.emplace_back(who, discrobot_vclock_elapsed(clock_.get()));
  }

  std::vector<std::pair<std::string, uint64_t>> Marks() {
    std::lock_guard hold(mutex_);
    return marks_;
  }

  void Sleep(uint32_t ms) { discrobot_vclock_sleep(clock_.get(), ms); }

  // A thread that takes part from before `ready` counts down until body ends.
  std::thread Participant(Latch &ready, std::function<void()> body) {
    return std::thread([this, &ready, body = std::move(body)] {
      discrobot_vclock_attach(clock_.get());
      ready.count_down();
      body();
      discrobot_vclock_detach(clock_.get());
    });
  }

  ClockPtr clock_{discrobot_vclock_create(1000, nullptr)};
  std::mutex mutex_;
  std::vector<std::pair<std::string, uint64_t>> marks_;
};

TEST_F(VirtualClockTest, SleepersWakeInOrderOfWakeTimeThenOfSleeping) {
  discrobot_vclock_attach(clock_.get());
  Latch ready(2);
  std::thread a = Participant(ready, [this] {
    for (int i = 0; i < 2; ++i) {
      Sleep(30);
      Mark("a");
    }
  });
  std::thread b = Participant(ready, [this] {
    for (int i = 0; i < 3; ++i) {
      Sleep(20);
      Mark("b");
    }
  });
  ready.wait();  // time stands still while this thread runs
  Sleep(100);
  Mark("main");
  a.join();
  b.join();
  discrobot_vclock_detach(clock_.get());
  // At 60 both are due; a went to sleep first (at 30, b at 40).
  EXPECT_THAT(Marks(), ElementsAre(Pair("b", 20), Pair("a", 30), Pair("b", 40), Pair("a", 60),
                                   Pair("b", 60), Pair("main", 100)));
}

TEST_F(VirtualClockTest, TiesWakeInTheOrderTheyWentToSleepAndZeroYields) {
  discrobot_vclock_attach(clock_.get());
  // Each thread reaches the common wake time 100 by a second sleep that
  // starts at 3, 1 and 2 ms: the order of going to sleep is b, c, a.
  Latch ready(3);
  std::vector<std::thread> threads;
  for (auto [name, first] : {std::pair{"a", 3u}, std::pair{"b", 1u}, std::pair{"c", 2u}}) {
    threads.push_back(Participant(ready, [this, name = std::string(name), first = first] {
      Sleep(first);
      Sleep(100 - first);
      Mark(name);
    }));
  }
  ready.wait();
  Sleep(100);  // went to sleep at 0: first of all at 100
  Mark("main");
  Sleep(0);  // lets everyone due now run before this thread goes on
  Mark("main again");
  for (auto &t : threads) t.join();
  discrobot_vclock_detach(clock_.get());
  EXPECT_THAT(Marks(), ElementsAre(Pair("main", 100), Pair("b", 100), Pair("c", 100),
                                   Pair("a", 100), Pair("main again", 100)));
}

TEST_F(VirtualClockTest, TenMinuteSleepTakesNoRealTime) {
  discrobot_vclock_attach(clock_.get());
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  const auto started = std::chrono::steady_clock::now();
  Sleep(600000);
  const auto took = std::chrono::steady_clock::now() - started;
  discrobot_vclock_detach(clock_.get());
  // Far below the ten minutes, with room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 600000u);
  EXPECT_EQ(port.tick_ms(port.user), 601000u);
}

TEST_F(VirtualClockTest, TickWrapsModulo2To32) {
  clock_.reset(discrobot_vclock_create(0xFFFFFF00u, nullptr));
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFF00u);
  Sleep(0xFF);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFFFFu);
  Sleep(1);
  EXPECT_EQ(port.tick_ms(port.user), 0u);
  Sleep(0xFFFFFFFFu);  // elapsed now beyond 2^32 itself
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 0x100000000u + 0xFFu);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFFFFu);
}

struct CalendarCase {
  const char *what;
  discrobot_local_time start;
  uint64_t advance_ms;
  const char *expected;
};

TEST_F(VirtualClockTest, LocalTimeFollowsTheCalendar) {
  const CalendarCase cases[] = {
      {"default start", {}, 0, "2026-01-01 00:00:00"},
      {"part of a second", {}, 999, "2026-01-01 00:00:00"},
      {"minute and hour", {}, 3'661'000, "2026-01-01 01:01:01"},
      {"year end", Time(2026, 12, 31, 23, 59, 59), 1000, "2027-01-01 00:00:00"},
      {"31-day month", Time(2026, 1, 31, 23, 59, 59), 1000, "2026-02-01 00:00:00"},
      {"30-day month", Time(2026, 4, 30, 12, 0, 0), 43'200'000, "2026-05-01 00:00:00"},
      {"leap year", Time(2028, 2, 28, 23, 0, 0), 3'600'000, "2028-02-29 00:00:00"},
      {"common year", Time(2027, 2, 28, 23, 59, 30), 30'000, "2027-03-01 00:00:00"},
      {"century", Time(2100, 2, 28, 0, 0, 0), 86'400'000, "2100-03-01 00:00:00"},
      {"fourth century", Time(2000, 2, 28, 0, 0, 0), 86'400'000, "2000-02-29 00:00:00"},
      {"400 days", {}, 400ull * 86'400'000 + 3'661'000, "2027-02-05 01:01:01"},
      {"latest time stays", Time(65535, 12, 31, 23, 59, 59), 5000, "65535-12-31 23:59:59"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ClockPtr clock(discrobot_vclock_create(0, c.start.year ? &c.start : nullptr));
    ASSERT_NE(clock, nullptr);
    for (uint64_t left = c.advance_ms; left > 0;) {
      const uint32_t step = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
      discrobot_vclock_sleep(clock.get(), step);
      left -= step;
    }
    discrobot_clock_port port;
    discrobot_vclock_port(clock.get(), &port);
    discrobot_local_time now{};
    port.local_time(port.user, &now);
    EXPECT_EQ(Text(now), c.expected);
  }
}

TEST(VirtualClock, RefusesAStartTimeThatIsNoRealTime) {
  const discrobot_local_time bad[] = {
      Time(2026, 0, 1, 0, 0, 0),   Time(2026, 13, 1, 0, 0, 0),  Time(2026, 1, 0, 0, 0, 0),
      Time(2026, 2, 29, 0, 0, 0),  Time(2100, 2, 29, 0, 0, 0),  Time(2028, 2, 30, 0, 0, 0),
      Time(2026, 4, 31, 0, 0, 0),
      Time(2026, 1, 1, 24, 0, 0),  Time(2026, 1, 1, 0, 60, 0),  Time(2026, 1, 1, 0, 0, 60),
  };
  for (const auto &t : bad) {
    ClockPtr clock(discrobot_vclock_create(0, &t));
    EXPECT_EQ(clock, nullptr) << Text(t);
  }
  const auto leap_day = Time(2028, 2, 29, 23, 59, 59);
  EXPECT_NE(ClockPtr(discrobot_vclock_create(0, &leap_day)), nullptr);
}

TEST_F(VirtualClockTest, ThreadHooksSurviveFailuresAndBadTokens) {
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  discrobot_vclock_attach(clock_.get());
  // A thread that never came must not stay due, or the next sleep would
  // hand time to it and never get it back.
  void *token = port.thread_spawning(port.user);
  ASSERT_NE(token, nullptr);
  port.thread_spawn_failed(port.user, token);
  port.thread_spawn_failed(port.user, token);
  port.thread_spawn_failed(port.user, nullptr);
  Sleep(10);
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 10u);

  // A thread with an unknown token runs outside the clock.
  int32_t takes_part = -1;
  std::thread stray([&] {
    port.thread_started(port.user, reinterpret_cast<void *>(uintptr_t{12345}));
    takes_part = port.thread_takes_part(port.user);
    port.thread_exiting(port.user);
  });
  stray.join();
  EXPECT_EQ(takes_part, 0);
  Sleep(5);
  discrobot_vclock_detach(clock_.get());
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 15u);
}

TEST_F(VirtualClockTest, UnattachedThreadTakesPartForItsSleepOnly) {
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  EXPECT_EQ(port.thread_takes_part(port.user), 0);
  Sleep(5000);
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 5000u);
  EXPECT_EQ(port.thread_takes_part(port.user), 0);
  // Were this thread still counted as running, the other one's sleep would
  // never end.
  std::thread other([this] {
    discrobot_vclock_attach(clock_.get());
    Sleep(10);
    discrobot_vclock_detach(clock_.get());
  });
  other.join();
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 5010u);
}

TEST_F(VirtualClockTest, AttachIsIdempotentAndDetachEndsIt) {
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  discrobot_vclock_attach(clock_.get());
  discrobot_vclock_attach(clock_.get());
  EXPECT_EQ(port.thread_takes_part(port.user), 1);
  discrobot_vclock_detach(clock_.get());
  EXPECT_EQ(port.thread_takes_part(port.user), 0);
  discrobot_vclock_detach(clock_.get());
  // A second, phantom membership would keep time still for this thread.
  std::thread other([this] {
    discrobot_vclock_attach(clock_.get());
    Sleep(10);
    discrobot_vclock_detach(clock_.get());
  });
  other.join();
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 10u);
}

TEST(VirtualClock, NullClockIsHarmless) {
  discrobot_vclock_destroy(nullptr);
  discrobot_vclock_attach(nullptr);
  discrobot_vclock_detach(nullptr);
  discrobot_vclock_sleep(nullptr, 10);
  discrobot_vclock_port(nullptr, nullptr);
  EXPECT_EQ(discrobot_vclock_elapsed(nullptr), 0u);
  discrobot_clock_port port;
  discrobot_vclock_port(nullptr, &port);
  EXPECT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_INVALID);
}

}  // namespace
}  // namespace discrobot
