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
  // The atomic operations use the default, strictest ordering, so what a thread did before
  // count_down, such as attaching to the clock, is visible once wait returns.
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
  // Room for the worst case: six numbers of five digits and five separators make 35 characters and
  // a null. The width of four is a minimum, so the year 65535 prints in full.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

// A clock, a timeline of (who, virtual ms) marks, and the default clock port
// restored after every test.
class VirtualClockTest : public ::testing::Test {
 protected:
  // GoogleTest calls this before the fixture's members are destroyed, so a port that refers to
  // clock_ is never left in place after the clock is gone.
  void TearDown() override { discrobot_set_clock_port(nullptr); }

  void Install() {
    discrobot_clock_port port;
    discrobot_vclock_port(clock_.get(), &port);
    ASSERT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_OK);
  }

  // Marks come from several threads. Time cannot move on while the caller is attached and running,
  // so the time noted is the one at which it woke.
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
    // Attaching must come before count_down: otherwise the waiting thread could go on and let time
    // pass without this one. The body is moved into the thread, which outlives this call, while
    // ready is held by reference and must live until the thread has counted down.
    return std::thread([this, &ready, body = std::move(body)] {
      discrobot_vclock_attach(clock_.get());
      ready.count_down();
      body();
      discrobot_vclock_detach(clock_.get());
    });
  }

  // Ticks start at 1000 and elapsed time at 0, so a test can tell whether a call returned the one
  // or the other.
  ClockPtr clock_{discrobot_vclock_create(1000, nullptr)};
  std::mutex mutex_;
  std::vector<std::pair<std::string, uint64_t>> marks_;
};

TEST_F(VirtualClockTest, SleepersWakeInOrderOfWakeTimeThenOfSleeping) {
  // Attached before the threads are created, so time cannot move while one of them is already
  // asleep and the other has not yet started.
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
  // This thread still takes part and holds time still, so joining works only because both threads
  // made their last sleep by 60. A longer sleep in either would leave the join waiting forever.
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
  // The bindings are copied into captures of their own, name as a string, because each thread runs
  // on after its pass of the loop has ended.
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
  // The zero sleep above has already let the three threads make their marks, so none of them needs
  // more time and joining while attached cannot block.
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
  // Starts 256 ms before the 32-bit tick wraps: 0xFF more reaches the largest value, and one more
  // gives 0.
  clock_.reset(discrobot_vclock_create(0xFFFFFF00u, nullptr));
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFF00u);
  Sleep(0xFF);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFFFFu);
  Sleep(1);
  EXPECT_EQ(port.tick_ms(port.user), 0u);
  // Elapsed time is 0x100 before this sleep and 0x1000000FF after it, so it needs more than 32
  // bits. The tick adds the start value and keeps the low 32 bits, which gives 0xFFFFFFFF.
  Sleep(0xFFFFFFFFu);  // elapsed now beyond 2^32 itself
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 0x100000000u + 0xFFu);
  EXPECT_EQ(port.tick_ms(port.user), 0xFFFFFFFFu);
}

struct CalendarCase {
  const char *what;
  // Year 0 stands for no start time; the loop then passes null and the clock begins at its default
  // date.
  discrobot_local_time start;
  uint64_t advance_ms;
  const char *expected;
};

TEST_F(VirtualClockTest, LocalTimeFollowsTheCalendar) {
  // The year 2100 is not a leap year and 2000 is, by the 100 and 400 year rules. For the 400 days,
  // 365 lead to 2027-01-01 and the other 35 to 2027-02-05. The last row expects time to stop at
  // the largest year instead of wrapping.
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
    // One sleep takes at most 32 bits of milliseconds, so long spans are split. The 400 days come
    // to 34,563,661,000 ms: eight full steps and a ninth of 203,922,640.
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
  // Each entry breaks one field and keeps the rest valid, so a refusal points to that field's
  // check. February fails in three ways: the 29th in a common year, the 29th in a century year,
  // and the 30th even in a leap year.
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
  // The counterpart: a real leap day with the highest hour, minute and second must be accepted, so
  // the limits are not one too low.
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
  // The token is already used up. Reporting it again, or reporting null, must change nothing,
  // which the 10 ms sleep below then shows.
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
  // This thread is attached and holds time still while it joins, which is fine because the stray
  // thread never sleeps on the clock.
  stray.join();
  EXPECT_EQ(takes_part, 0);
  // Shows that the exit of a thread that never joined did not upset the count of those that did:
  // 10 + 5 gives the 15 below.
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
  // This thread does not take part, so its blocking join does not hold up the other one's 10 ms.
  other.join();
  EXPECT_EQ(discrobot_vclock_elapsed(clock_.get()), 5010u);
}

TEST_F(VirtualClockTest, AttachIsIdempotentAndDetachEndsIt) {
  discrobot_clock_port port;
  discrobot_vclock_port(clock_.get(), &port);
  discrobot_vclock_attach(clock_.get());
  discrobot_vclock_attach(clock_.get());
  EXPECT_EQ(port.thread_takes_part(port.user), 1);
  // One detach undoes both attaches, since attaching does not count. The next one finds nothing to
  // end and must have no effect.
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
  // Left uninitialised on purpose of the check: the call must fill the port even for a null clock,
  // and with contents that discrobot_set_clock_port then refuses.
  discrobot_clock_port port;
  discrobot_vclock_port(nullptr, &port);
  EXPECT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_INVALID);
}

// An alarm wait against what it stands for, a thread that sleeps a period
// and looks at a flag: a ringer, and a bystander that sleeps in steps of
// its own, on one clock; the waiter marks when it sees the ring, and after
// how many periods.
struct RingCase {
  const char *what;
  std::vector<uint32_t> ringer_sleeps;  // then it rings (none: it never does)
  bool rung_before = false;             // the waiter rings before it waits
  uint32_t most = 100;
  std::pair<uint64_t, uint32_t> seen;   // when the waiter sees it, after how many periods
};

using Timeline = std::vector<std::pair<std::string, uint64_t>>;

Timeline RunRingCase(const RingCase &c, bool alarm_wait) {
  ClockPtr clock(discrobot_vclock_create(0, nullptr));
  discrobot_vclock_alarm *alarm = discrobot_vclock_alarm_create(clock.get());
  std::atomic<bool> flag{false};
  std::mutex mutex;
  Timeline marks;
  auto mark = [&](const std::string &who) {
    std::lock_guard hold(mutex);
    marks.emplace_back(who, discrobot_vclock_elapsed(clock.get()));
  };
  auto ring = [&] {
    flag = true;
    discrobot_vclock_alarm_ring(alarm);
  };
  discrobot_vclock_attach(clock.get());
  Latch ready(2);
  auto participant = [&](std::function<void()> body) {
    return std::thread([&, body = std::move(body)] {
      discrobot_vclock_attach(clock.get());
      ready.count_down();
      body();
      discrobot_vclock_detach(clock.get());
    });
  };
  std::thread ringer = participant([&] {
    if (c.ringer_sleeps.empty()) return;
    for (uint32_t ms : c.ringer_sleeps) discrobot_vclock_sleep(clock.get(), ms);
    ring();
    mark("rang");
  });
  std::thread bystander = participant([&] {
    discrobot_vclock_sleep(clock.get(), 2);
    for (int i = 0; i < 8; ++i) {
      discrobot_vclock_sleep(clock.get(), 300);
      mark("bystander");
    }
  });
  ready.wait();
  if (c.rung_before) ring();
  uint32_t periods = 0;
  if (alarm_wait) {
    periods = discrobot_vclock_alarm_wait(alarm, 500, c.most);
  } else {
    do {
      discrobot_vclock_sleep(clock.get(), 500);
      ++periods;
    } while (!flag && periods < c.most);
  }
  mark("seen after " + std::to_string(periods));
  discrobot_vclock_detach(clock.get());
  ringer.join();
  bystander.join();
  discrobot_vclock_alarm_destroy(alarm);
  return marks;
}

TEST(VirtualClockAlarm, AWaitKeepsTheTimeLineOfSleepsThatLookBetweenThem) {
  const RingCase cases[] = {
      {"rings between two looks", {1, 1199}, false, 100, {1500, 3}},
      // Due together at 1000: the ringer went to sleep at 1, before the
      // waiter's second period began, so it runs first.
      {"rings at a look, asleep before the period began", {1, 999}, false, 100, {1000, 2}},
      // Went to sleep at 600, after the period began: the look comes first.
      {"rings at a look, asleep after the period began", {1, 599, 400}, false, 100, {1500, 3}},
      // Due at 3500 with nobody else left: the look at 3000 is skipped,
      // the one at 3500 is not.
      {"rings at a look, the only one left", {1, 3499}, false, 100, {3500, 7}},
      {"rung before the wait", {}, true, 100, {500, 1}},
      {"never rung", {}, false, 4, {2000, 4}},
      {"rings after the last period", {1, 5000}, false, 4, {2000, 4}},
  };
  for (const RingCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Timeline looked = RunRingCase(c, false);
    const Timeline waited = RunRingCase(c, true);
    EXPECT_EQ(waited, looked);
    const std::string seen = "seen after " + std::to_string(c.seen.second);
    EXPECT_THAT(waited, ::testing::Contains(Pair(seen, c.seen.first)));
  }
}

TEST(VirtualClockAlarm, LooksThatNobodyCanAnswerTakeNoRealTime) {
  ClockPtr clock(discrobot_vclock_create(0, nullptr));
  discrobot_vclock_alarm *alarm = discrobot_vclock_alarm_create(clock.get());
  const auto started = std::chrono::steady_clock::now();
  // Not attached: it takes part for the wait only, and alone: four billion
  // looks of 1 ms that nobody can ring in between.
  EXPECT_EQ(discrobot_vclock_alarm_wait(alarm, 1, 4'000'000'000u), 4'000'000'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(discrobot_vclock_elapsed(clock.get()), 4'000'000'000u);
  // Period and count 0 count as 1.
  EXPECT_EQ(discrobot_vclock_alarm_wait(alarm, 0, 0), 1u);
  EXPECT_EQ(discrobot_vclock_elapsed(clock.get()), 4'000'000'001u);
  discrobot_vclock_alarm_destroy(alarm);
}

TEST(VirtualClockAlarm, ADestroyedAlarmEndsItsWaitAtTheNextLook) {
  ClockPtr clock(discrobot_vclock_create(0, nullptr));
  discrobot_vclock_alarm *alarm = discrobot_vclock_alarm_create(clock.get());
  discrobot_vclock_attach(clock.get());
  Latch ready(1);
  uint32_t periods = 0;
  uint64_t ended = 0;
  std::thread waiter([&] {
    discrobot_vclock_attach(clock.get());
    ready.count_down();
    periods = discrobot_vclock_alarm_wait(alarm, 500, 100);
    ended = discrobot_vclock_elapsed(clock.get());
    discrobot_vclock_detach(clock.get());
  });
  ready.wait();
  discrobot_vclock_sleep(clock.get(), 1200);
  discrobot_vclock_alarm_destroy(alarm);
  discrobot_vclock_detach(clock.get());
  waiter.join();
  EXPECT_EQ(periods, 3u);
  EXPECT_EQ(ended, 1500u);
  // Null alarms and clocks.
  EXPECT_EQ(discrobot_vclock_alarm_create(nullptr), nullptr);
  EXPECT_EQ(discrobot_vclock_alarm_wait(nullptr, 500, 3), 0u);
  discrobot_vclock_alarm_ring(nullptr);
  discrobot_vclock_alarm_destroy(nullptr);
}

}  // namespace
}  // namespace discrobot
