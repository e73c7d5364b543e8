// The virtual clock: time moves only when every participating thread waits.
//
// All state sits under one mutex. A participant is either running or waiting
// in the queue, ordered by (wake time, sequence number). Whenever the last
// running participant starts to wait (sleeps, detaches, exits), the clock
// jumps to the earliest wake time and wakes exactly that one waiter, so at
// most one participant runs at a time and a run is reproducible.
//
// Decisions worth knowing:
//  - attach is idempotent: a second attach of the same thread changes
//    nothing, and one detach ends the membership;
//  - a thread may belong to several clocks at once (one record per clock),
//    though sleeping on one of them leaves it "running" for the others;
//  - every waiter has a wake time, so the queue is empty only when nobody
//    waits. A participant that blocks outside the clock (a plain mutex, a
//    join) counts as running and time stands still until it returns: that
//    is a deadlock of the test, and the clock does not spin to detect it;
//  - destroy frees the clock only when no thread takes part any more;
//    otherwise it leaves the clock alive, because threads still waiting in
//    it, or yet to call their exit hook, would touch freed memory;
//  - a start time that is not a real date and time is refused (create
//    returns null), and local time stops at 65535-12-31 23:59:59 rather than
//    wrapping;
//  - nothing throws out: on an internal failure a sleep returns at once and
//    the other calls do nothing;
//  - a waiter on an alarm is looked at, at the end of each of its periods,
//    by the advance that reaches it: a look that finds the alarm not rung
//    queues it again as a new sleep without waking its thread, and looks
//    due before anyone else's wake time are taken in one step (nobody runs
//    meanwhile who could ring);
//  - every participant is held to one CPU, the one the clock's first
//    participant ran on when it joined: a hand-over to a thread asleep on
//    another CPU waits for that CPU to wake up, which made a run spread
//    over many cores three times slower than on one. The first participant's
//    CPU, not a fixed one, so that processes with clocks of their own (tests
//    side by side) keep to the CPUs the system gave them. A thread is held
//    from joining (attach, its start, an unattached sleep) to leaving
//    (detach, its exit, that sleep's end), by the first clock that holds it
//    when it takes part in several.
#include <algorithm>
#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "discrobot/vclock.h"
#include "sim/cpu_affinity.h"

namespace {

struct WaitKey {
  uint64_t wake;
  uint64_t seq;
  uint64_t id;
  auto operator<=>(const WaitKey &) const = default;
};

struct Participant {
  std::thread::id owner;  // default-constructed until a thread is bound
  bool running = false;
  bool queued = false;
  bool woken = false;  // chosen by an advance; cleared by the woken thread
  WaitKey key{};
  // While it waits on an alarm (alarm != 0): its period, how many periods
  // it may wait and how many have ended.
  uint64_t alarm = 0;
  uint32_t period = 0;
  uint32_t most = 0;
  uint32_t periods = 0;
  // Shared with a Wake, which may tell it after the participant is gone.
  std::shared_ptr<std::condition_variable> cv = std::make_shared<std::condition_variable>();
};

// ---- calendar --------------------------------------------------------------

constexpr bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeapYear(y)) ? 29u : kDays[m - 1];
}

bool IsValid(const discrobot_local_time &t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 &&
         t.second < 60;
}

// Days since 1970-01-01 of a proleptic Gregorian date. The year is counted
// from March so that the leap day falls at the end of it; a 400-year era has
// exactly 146097 days.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);             // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

int64_t SecondsOf(const discrobot_local_time &t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

discrobot_local_time TimeOf(int64_t seconds) {
  constexpr int64_t kLatest = DaysFromCivil(65535, 12, 31) * 86400 + 86399;
  if (seconds > kLatest) seconds = kLatest;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days, &y, &m, &d);
  discrobot_local_time out{};
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  out.hour = static_cast<uint16_t>(rest / 3600);
  out.minute = static_cast<uint16_t>(rest / 60 % 60);
  out.second = static_cast<uint16_t>(rest % 60);
  return out;
}

}  // namespace

struct discrobot_vclock {
  std::mutex mutex;
  uint64_t now = 0;  // virtual ms since creation; never moves backwards
  uint32_t start_tick = 0;
  int64_t start_seconds = 0;  // local time at creation, seconds since 1970
  std::map<uint64_t, std::unique_ptr<Participant>> participants;
  std::set<WaitKey> queue;
  uint64_t running = 0;
  uint64_t next_id = 1;  // 0 is never an id, so a null token is never valid
  uint64_t next_seq = 0;
  // Each alarm's id and whether it is rung; an alarm destroyed leaves.
  std::map<uint64_t, bool> alarms;
  uint64_t next_alarm = 1;
  // The CPU its participants are held to, -1 until the first one joins.
  // Read without the mutex, so that a thread is moved there without it.
  std::atomic<int> cpu{-1};
};

namespace {

using Clock = discrobot_vclock;
using Lock = std::unique_lock<std::mutex>;

// The calling thread's memberships, one per clock. A record is trusted only
// while its participant still exists and is bound to this thread, so a
// record left behind by a freed clock never matches a new one.
struct Membership {
  const Clock *clock;
  uint64_t id;
};
// A fixed table, so that the thread-local needs no destructor: with mingw's
// emulated thread-locals the destructor of one runs after its storage has
// been freed when the thread ends, which corrupts the heap.
constexpr size_t kMaxMemberships = 16;
struct Memberships {
  Membership items[kMaxMemberships];
  size_t count;
};
thread_local Memberships t_memberships{};

void EraseMembership(size_t i) {
  for (size_t j = i + 1; j < t_memberships.count; ++j) t_memberships.items[j - 1] = t_memberships.items[j];
  t_memberships.count -= 1;
}

// False when the table is full.
bool AddMembership(const Clock *clock, uint64_t id) {
  if (t_memberships.count == kMaxMemberships) return false;
  t_memberships.items[t_memberships.count++] = Membership{clock, id};
  return true;
}

Participant *Find(Clock &c, uint64_t id) {
  const auto it = c.participants.find(id);
  return it == c.participants.end() ? nullptr : it->second.get();
}

// The calling thread's participant id in c, or 0.
uint64_t MemberId(Clock &c) {
  for (size_t i = 0; i < t_memberships.count; ++i) {
    const Membership &m = t_memberships.items[i];
    if (m.clock != &c) continue;
    const Participant *p = Find(c, m.id);
    if (p != nullptr && p->owner == std::this_thread::get_id()) return m.id;
    EraseMembership(i);
    return 0;
  }
  return 0;
}

void ForgetMembership(const Clock &c) {
  for (size_t i = 0; i < t_memberships.count; ++i) {
    if (t_memberships.items[i].clock == &c) {
      EraseMembership(i);
      return;
    }
  }
}

// The clock's CPU: the one its first participant runs on as it joins.
int CpuOf(Clock &c) {
  if (const int cpu = c.cpu.load(); cpu >= 0) return cpu;
  int unset = -1;
  c.cpu.compare_exchange_strong(unset, discrobot::sim::CurrentCpu());
  return c.cpu.load();
}

// Both without the clock's mutex: moving a thread may wait for the CPU it
// moves to, and nobody should wait for the mutex meanwhile.
void Hold(Clock &c) { discrobot::sim::HoldToCpu(CpuOf(c), &c); }
void Release(Clock &c) { discrobot::sim::LetGo(&c); }

// Holds the calling thread to the clock's CPU for a scope.
class CpuHold {
 public:
  explicit CpuHold(Clock &c) : c_(c) { Hold(c_); }
  ~CpuHold() { Release(c_); }
  CpuHold(const CpuHold &) = delete;
  CpuHold &operator=(const CpuHold &) = delete;

 private:
  Clock &c_;
};

// The waiter an advance chose, told once the clock's mutex is let go: told
// under it, the waiter would wake only to wait for the mutex (two more
// switches at every hand-over). Declared before the lock, it tells as the
// lock goes.
class Wake {
 public:
  Wake() = default;
  Wake(const Wake &) = delete;
  Wake &operator=(const Wake &) = delete;
  ~Wake() { Tell(); }

  void Choose(std::shared_ptr<std::condition_variable> cv) { cv_ = std::move(cv); }
  bool Chosen() const { return cv_ != nullptr; }
  void Tell() {
    if (cv_ == nullptr) return;
    cv_->notify_one();
    cv_.reset();
  }

 private:
  std::shared_ptr<std::condition_variable> cv_;
};

// A look at the alarm a participant waits on, at the end of one of its
// periods: whether the wait ends (the alarm rang or is gone, or that was
// its last period).
bool LookEnds(Clock &c, Participant &p) {
  p.periods += 1;
  if (p.periods >= p.most) return true;
  const auto it = c.alarms.find(p.alarm);
  return it == c.alarms.end() || it->second;
}

// After a look that found nothing: the wake time of the look that can
// next find something, counting the looks skipped on the way as periods
// ended. Those due before the next waiter's wake time (or all but the last,
// when nobody else waits) find nothing, since nobody runs meanwhile to ring.
uint64_t NextLook(const Clock &c, Participant &p) {
  const uint64_t first = c.now + p.period;
  uint64_t skip = p.most - p.periods - 1;  // every look but the last one
  if (!c.queue.empty()) {
    const uint64_t next = c.queue.begin()->wake;
    skip = std::min<uint64_t>(skip, next > first ? (next - first - 1) / p.period + 1 : 0);
  }
  p.periods += static_cast<uint32_t>(skip);
  return first + skip * p.period;
}

// The alarm wait is over: the alarm is no longer rung.
void EndAlarmWait(Clock &c, Participant &p) {
  if (const auto it = c.alarms.find(p.alarm); it != c.alarms.end()) it->second = false;
  p.alarm = 0;
}

// When nobody runs, move time to the earliest waiter and choose that one only.
void Advance(Clock &c, Wake &wake) {
  while (c.running == 0 && !c.queue.empty()) {
    auto node = c.queue.extract(c.queue.begin());
    const WaitKey key = node.value();
    Participant *p = Find(c, key.id);
    if (p == nullptr) continue;  // cannot happen: a removed waiter leaves the queue
    if (p->alarm != 0) {
      if (key.wake > c.now) c.now = key.wake;
      if (!LookEnds(c, *p)) {
        // Queued again as a new sleep, in the node it had: nothing to
        // allocate, nothing to throw.
        node.value() = WaitKey{NextLook(c, *p), c.next_seq++, key.id};
        p->key = node.value();
        c.queue.insert(std::move(node));
        continue;
      }
      EndAlarmWait(c, *p);
    }
    p->queued = false;
    p->running = true;
    ++c.running;
    if (key.wake > c.now) c.now = key.wake;
    p->woken = true;
    wake.Choose(p->cv);
  }
}

uint64_t AddParticipant(Clock &c, bool running, std::thread::id owner) {
  auto p = std::make_unique<Participant>();
  p->owner = owner;
  p->running = running;
  const uint64_t id = c.next_id++;
  c.participants.emplace(id, std::move(p));
  if (running) ++c.running;
  return id;
}

// Removes a participant that is not blocked in the clock (the caller itself,
// or a spawned one whose thread never came), then lets time move on.
void RemoveParticipant(Clock &c, uint64_t id, Wake &wake) {
  const auto it = c.participants.find(id);
  if (it == c.participants.end()) return;
  Participant &p = *it->second;
  if (p.queued) c.queue.erase(p.key);
  if (p.running) --c.running;
  c.participants.erase(it);
  Advance(c, wake);
}

// Queues p to wake at `wake`. Throws only before anything has changed.
void Enqueue(Clock &c, uint64_t id, Participant &p, uint64_t wake) {
  const WaitKey key{wake, c.next_seq, id};
  c.queue.insert(key);
  ++c.next_seq;
  p.key = key;
  p.queued = true;
}

void WaitUntilWoken(Lock &lock, Participant &p) {
  p.cv->wait(lock, [&p] { return p.woken; });
  p.woken = false;
}

// Sleeps a participant: it waits, and the next one runs. Throws only before
// anything has changed.
void SleepAs(Clock &c, Lock &lock, uint64_t id, uint32_t ms) {
  Participant *found = Find(c, id);
  if (found == nullptr) return;  // cannot happen: the caller takes part
  Participant &p = *found;
  Enqueue(c, id, p, c.now + ms);
  p.running = false;
  --c.running;
  Wake wake;
  Advance(c, wake);
  if (wake.Chosen() && !p.woken) {  // another one runs now
    lock.unlock();
    wake.Tell();
    lock.lock();
  }
  WaitUntilWoken(lock, p);
}

// Waits a participant on an alarm: a sleep of one period whose looks may
// queue it again (see Advance). Returns the periods it slept.
uint32_t AlarmWaitAs(Clock &c, Lock &lock, uint64_t id, uint64_t alarm, uint32_t period, uint32_t most) {
  Participant *p = Find(c, id);
  if (p == nullptr) return 0;  // cannot happen: the caller takes part
  p->alarm = alarm;
  p->period = period;
  p->most = most;
  p->periods = 0;
  try {
    SleepAs(c, lock, id, period);
  } catch (...) {
    p->alarm = 0;
    throw;
  }
  return p->periods;
}

// A thread that does not take part does so for this wait only, held to the
// clock's CPU like any participant. wait(lock, id) is the wait.
template <class Wait>
auto Passing(Clock &c, Wait wait) {
  const CpuHold hold(c);
  Wake wake;
  Lock lock(c.mutex);
  const uint64_t id = AddParticipant(c, true, std::this_thread::get_id());
  try {
    if constexpr (std::is_void_v<decltype(wait(lock, id))>) {
      wait(lock, id);
      RemoveParticipant(c, id, wake);
    } else {
      const auto result = wait(lock, id);
      RemoveParticipant(c, id, wake);
      return result;
    }
  } catch (...) {
    RemoveParticipant(c, id, wake);
    throw;
  }
}

void Sleep(Clock &c, uint32_t ms) {
  const auto sleep = [&c, ms](Lock &lock, uint64_t id) { SleepAs(c, lock, id, ms); };
  {
    Lock lock(c.mutex);
    if (const uint64_t id = MemberId(c); id != 0) return sleep(lock, id);
  }
  Passing(c, sleep);
}

uint32_t AlarmWait(Clock &c, uint64_t alarm, uint32_t period, uint32_t most) {
  const auto wait = [&c, alarm, period, most](Lock &lock, uint64_t id) {
    return AlarmWaitAs(c, lock, id, alarm, period, most);
  };
  {
    Lock lock(c.mutex);
    if (const uint64_t id = MemberId(c); id != 0) return wait(lock, id);
  }
  return Passing(c, wait);
}

Clock *Of(void *user) { return static_cast<Clock *>(user); }

void *TokenOf(uint64_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }
uint64_t IdOf(void *token) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token)); }

// ---- the port's operations -------------------------------------------------

uint32_t PortTick(void *user) {
  try {
    Clock &c = *Of(user);
    std::lock_guard hold(c.mutex);
    return static_cast<uint32_t>(c.start_tick + c.now);
  } catch (...) {
    return 0;
  }
}

void PortSleep(void *user, uint32_t ms) {
  try {
    Sleep(*Of(user), ms);
  } catch (...) {
  }
}

void PortLocalTime(void *user, discrobot_local_time *out) {
  if (out == nullptr) return;
  try {
    Clock &c = *Of(user);
    std::lock_guard hold(c.mutex);
    *out = TimeOf(c.start_seconds + static_cast<int64_t>(c.now / 1000));
  } catch (...) {
  }
}

// In the creating thread: the new thread is a participant from now on and
// waits, due now, until every other participant waits.
void *PortThreadSpawning(void *user) {
  try {
    Clock &c = *Of(user);
    Wake wake;
    std::lock_guard hold(c.mutex);
    const uint64_t id = AddParticipant(c, false, std::thread::id{});
    try {
      Enqueue(c, id, *Find(c, id), c.now);
    } catch (...) {
      RemoveParticipant(c, id, wake);
      throw;
    }
    // A creator that does not take part leaves nobody running.
    Advance(c, wake);
    return TokenOf(id);
  } catch (...) {
    return nullptr;  // the thread then runs outside the clock
  }
}

// In the new thread, first: bind it to its participant and wait for its turn.
void PortThreadStarted(void *user, void *token) {
  try {
    Clock &c = *Of(user);
    Wake wake;
    Lock lock(c.mutex);
    const uint64_t id = IdOf(token);
    Participant *p = Find(c, id);
    if (p == nullptr || p->owner != std::thread::id{}) return;  // unknown or used token
    if (!AddMembership(&c, id)) {
      RemoveParticipant(c, id, wake);
      return;  // the thread then runs outside the clock
    }
    p->owner = std::this_thread::get_id();
    // Bound, the participant stays until this thread leaves: it may move to
    // the clock's CPU without the mutex.
    lock.unlock();
    Hold(c);
    lock.lock();
    WaitUntilWoken(lock, *p);
  } catch (...) {
  }
}

void PortThreadSpawnFailed(void *user, void *token) {
  try {
    Clock &c = *Of(user);
    Wake wake;
    std::lock_guard hold(c.mutex);
    const uint64_t id = IdOf(token);
    const Participant *p = Find(c, id);
    // Only a participant that no thread has claimed can be given up here.
    if (p == nullptr || p->owner != std::thread::id{}) return;
    RemoveParticipant(c, id, wake);
  } catch (...) {
  }
}

// The calling thread takes part from now on; false when it did already, or
// its table of memberships is full.
bool Join(Clock &c) {
  std::lock_guard hold(c.mutex);
  if (MemberId(c) != 0) return false;
  if (t_memberships.count == kMaxMemberships) return false;
  const uint64_t id = AddParticipant(c, true, std::this_thread::get_id());
  AddMembership(&c, id);  // there is room: checked above
  return true;
}

// The calling thread stops taking part (detach, or a library thread's exit).
void Leave(Clock &c) {
  {
    Wake wake;
    std::lock_guard hold(c.mutex);
    const uint64_t id = MemberId(c);
    if (id == 0) return;
    ForgetMembership(c);
    RemoveParticipant(c, id, wake);
  }
  Release(c);
}

void PortThreadExiting(void *user) {
  try {
    Leave(*Of(user));
  } catch (...) {
  }
}

int32_t PortThreadTakesPart(void *user) {
  try {
    Clock &c = *Of(user);
    std::lock_guard hold(c.mutex);
    return MemberId(c) != 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

DISCROBOT_API discrobot_vclock *DISCROBOT_CALL
discrobot_vclock_create(uint32_t start_tick, const discrobot_local_time *start_time) {
  try {
    discrobot_local_time start{};
    start.year = 2026;
    start.month = 1;
    start.day = 1;
    if (start_time != nullptr) start = *start_time;
    if (!IsValid(start)) return nullptr;
    auto clock = std::make_unique<discrobot_vclock>();
    clock->start_tick = start_tick;
    clock->start_seconds = SecondsOf(start);
    return clock.release();  // the C caller owns it until destroy
  } catch (...) {
    return nullptr;
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_destroy(discrobot_vclock *clock) {
  if (clock == nullptr) return;
  try {
    {
      std::lock_guard hold(clock->mutex);
      if (!clock->participants.empty()) return;  // still in use: left alive
    }
    std::unique_ptr<discrobot_vclock> owned(clock);
  } catch (...) {
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_port(discrobot_vclock *clock,
                                                        discrobot_clock_port *out) {
  if (out == nullptr) return;
  *out = discrobot_clock_port{};
  if (clock == nullptr) return;  // version 0: refused by the installer
  out->version = DISCROBOT_CLOCK_PORT_VERSION;
  out->user = clock;
  out->flags = DISCROBOT_CLOCK_COOPERATIVE;
  out->tick_ms = PortTick;
  out->sleep_ms = PortSleep;
  out->local_time = PortLocalTime;
  out->thread_spawning = PortThreadSpawning;
  out->thread_started = PortThreadStarted;
  out->thread_spawn_failed = PortThreadSpawnFailed;
  out->thread_exiting = PortThreadExiting;
  out->thread_takes_part = PortThreadTakesPart;
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_attach(discrobot_vclock *clock) {
  if (clock == nullptr) return;
  try {
    if (Join(*clock)) Hold(*clock);
  } catch (...) {
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_detach(discrobot_vclock *clock) {
  if (clock == nullptr) return;
  try {
    Leave(*clock);
  } catch (...) {
  }
}

DISCROBOT_API uint64_t DISCROBOT_CALL discrobot_vclock_elapsed(discrobot_vclock *clock) {
  if (clock == nullptr) return 0;
  try {
    std::lock_guard hold(clock->mutex);
    return clock->now;
  } catch (...) {
    return 0;
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_sleep(discrobot_vclock *clock, uint32_t ms) {
  if (clock == nullptr) return;
  PortSleep(clock, ms);
}

struct discrobot_vclock_alarm {
  discrobot_vclock *clock;
  uint64_t id;
};

DISCROBOT_API discrobot_vclock_alarm *DISCROBOT_CALL discrobot_vclock_alarm_create(discrobot_vclock *clock) {
  if (clock == nullptr) return nullptr;
  try {
    auto alarm = std::make_unique<discrobot_vclock_alarm>();
    alarm->clock = clock;
    std::lock_guard hold(clock->mutex);
    alarm->id = clock->next_alarm++;
    clock->alarms.emplace(alarm->id, false);
    return alarm.release();  // the C caller owns it until destroy
  } catch (...) {
    return nullptr;
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_alarm_destroy(discrobot_vclock_alarm *alarm) {
  if (alarm == nullptr) return;
  std::unique_ptr<discrobot_vclock_alarm> owned(alarm);
  try {
    std::lock_guard hold(alarm->clock->mutex);
    alarm->clock->alarms.erase(alarm->id);
  } catch (...) {
  }
}

DISCROBOT_API void DISCROBOT_CALL discrobot_vclock_alarm_ring(discrobot_vclock_alarm *alarm) {
  if (alarm == nullptr) return;
  try {
    std::lock_guard hold(alarm->clock->mutex);
    if (const auto it = alarm->clock->alarms.find(alarm->id); it != alarm->clock->alarms.end()) it->second = true;
  } catch (...) {
  }
}

DISCROBOT_API uint32_t DISCROBOT_CALL discrobot_vclock_alarm_wait(discrobot_vclock_alarm *alarm, uint32_t period_ms,
                                                                 uint32_t most) {
  if (alarm == nullptr) return 0;
  try {
    return AlarmWait(*alarm->clock, alarm->id, std::max<uint32_t>(period_ms, 1), std::max<uint32_t>(most, 1));
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
