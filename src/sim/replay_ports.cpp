// The replay's ports but the spooler's (replay_spooler.cpp): every call the
// library makes out is matched against its thread's next recorded call and
// answered from it. Once the replay
// has stopped (a divergence, or the recording's end), the ports answer as
// a spooler that fails and a clock that runs, so that the library winds
// its jobs down and the replay tears it down without waiting for ever.
#include <algorithm>
#include <cstring>

#include "replay_internal.h"

namespace discrobot::replay {

namespace ports {

using namespace ports_common;

Replay *g_active = nullptr;  // written by install and finish, with no library thread running



// ---- Registry ------------------------------------------------------------

uint32_t CreateKey(void *user, const char *subkey, uint32_t access, discrobot_registry_key *key) {
  const Entry *e = Expect(R(user), "registry", "create_key", {{"subkey", Str(subkey)}, {"access", access}});
  if (!e) return DISCROBOT_ERROR_GEN_FAILURE;
  if (key) *key = HandleOf(U32(e->out, "key"));
  return Result32(*e);
}

uint32_t QueryValue(void *user, discrobot_registry_key key, const char *name, uint32_t *type, uint8_t *data,
                    uint32_t *size) {
  const uint32_t given = size ? *size : 0;
  const Entry *e = Expect(R(user), "registry", "query_value",
                          {{"key", HandleNumber(key)}, {"name", Str(name)}, {"size", given}, {"type", type ? json(true) : json()}});
  if (!e) return DISCROBOT_ERROR_GEN_FAILURE;
  if (size) *size = U32(e->out, "size");
  if (type) *type = U32(e->out, "type");
  if (Result32(*e) == 0) Copy(FromHex(Text(e->out, "data")), data, given);
  return Result32(*e);
}

uint32_t SetValue(void *user, discrobot_registry_key key, const char *name, uint32_t type, const uint8_t *data,
                  uint32_t size) {
  const Entry *e = Expect(R(user), "registry", "set_value",
                          {{"key", HandleNumber(key)},
                           {"name", Str(name)},
                           {"type", type},
                           {"data", data ? Hex(data, size) : std::string()},
                           {"size", size}});
  return e ? Result32(*e) : DISCROBOT_ERROR_GEN_FAILURE;
}

uint32_t CloseKey(void *user, discrobot_registry_key key) {
  const Entry *e = Expect(R(user), "registry", "close_key", {{"key", HandleNumber(key)}});
  return e ? Result32(*e) : DISCROBOT_ERROR_GEN_FAILURE;
}

// ---- Clock -----------------------------------------------------------------

// Once stopped, the tick goes on from the last one answered with the
// clock's own time, so that whatever the library waits for runs out.
std::atomic<uint32_t> g_last_tick{0};
std::atomic<uint64_t> g_stop_ms{0};
// The last local time answered; written by the thread whose turn it is.
discrobot_local_time g_last_time{};

uint32_t RunningTick(Replay &r) {
  return g_last_tick.load() + static_cast<uint32_t>(discrobot_vclock_elapsed(r.clock) - g_stop_ms.load());
}

bool Stopped(Replay &r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.stopped;
}

void NoteStop(Replay &r) {
  static std::mutex once;
  std::lock_guard<std::mutex> lock(once);
  if (g_stop_ms.load() == 0) g_stop_ms = discrobot_vclock_elapsed(r.clock);
}

// Robot_Initialize logs before its recording has begun: the clock reads of
// those lines are in no recording. Within it, a read the thread's next
// recorded call is not is answered from the recording's last tick. A host
// that makes its calls itself calls when it likes, so its threads' clock
// reads (its calls' log lines) are answered the same way.
bool LooseClockRead(Replay &r, const char *op) {
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadQueue *q = CurrentQueue();
  if (r.stopped || !q) return false;
  const bool in_initialize =
      q->host_call >= 0 && r.rec.entries[static_cast<size_t>(q->host_call)].op == "Robot_Initialize";
  const bool host_thread = !r.hosts_call && q->name.rfind("host ", 0) == 0;
  if (!in_initialize && !host_thread) return false;
  size_t next = q->next;
  // Host lines are passed over when the host makes its calls itself.
  while (!r.hosts_call && next < q->entries.size() && r.rec.entries[q->entries[next]].kind == Kind::kHost) ++next;
  if (next >= q->entries.size()) return true;
  const Entry &e = r.rec.entries[q->entries[next]];
  return !(e.kind == Kind::kPort && e.port == "clock" && e.op == op);
}

uint32_t TickMs(void *user) {
  Replay &r = R(user);
  if (LooseClockRead(r, "tick_ms")) return g_last_tick.load();
  const Entry *e = Expect(r, "clock", "tick_ms", json::object());
  if (!e) {
    NoteStop(r);
    return RunningTick(r);
  }
  g_last_tick = Result32(*e);
  return Result32(*e);
}

void SleepMs(void *user, uint32_t ms) {
  Replay &r = R(user);
  if (ms == 1) {
    // A thread waiting for a library lock: not a call of the session.
    discrobot_vclock_sleep(r.clock, 1);
    return;
  }
  const Entry *e = Expect(r, "clock", "sleep_ms", {{"ms", ms}});
  if (!e) {
    NoteStop(r);
    discrobot_vclock_sleep(r.clock, ms);
    return;
  }
  const auto index = static_cast<uint32_t>(e - r.rec.entries.data());
  if (AwaitEnd(r, index)) {
    std::lock_guard<std::mutex> lock(r.mutex);
    End(r, index);
  }
}

void LocalTime(void *user, discrobot_local_time *out) {
  Replay &r = R(user);
  if (LooseClockRead(r, "local_time")) {
    if (out) *out = g_last_time;
    return;
  }
  const Entry *e = Expect(r, "clock", "local_time", json::object());
  if (!out) return;
  if (!e) {
    *out = r.rec.info.start_time;
    return;
  }
  *out = g_last_time = {static_cast<uint16_t>(U32(e->out, "year")),   static_cast<uint16_t>(U32(e->out, "month")),
          static_cast<uint16_t>(U32(e->out, "day")),    static_cast<uint16_t>(U32(e->out, "hour")),
          static_cast<uint16_t>(U32(e->out, "minute")), static_cast<uint16_t>(U32(e->out, "second"))};
}

// A job's worker starts on the host's thread, inside the call that starts
// the job: the robot that call names and the job's number on it name the
// worker's thread as the recording does.
void *Spawning(void *user) {
  Replay &r = R(user);
  void *clock_token = r.vclock_port.thread_spawning ? r.vclock_port.thread_spawning(r.vclock_port.user) : nullptr;
  std::lock_guard<std::mutex> lock(r.mutex);
  ThreadQueue *creator = CurrentQueue();
  std::string name;
  if (creator && !creator->robot.empty()) {
    const uint32_t job = ++r.jobs_started[creator->robot];
    name = "worker " + creator->robot + " " + std::to_string(job);
  } else {
    // Whose job it is is not known (the host makes the calls): the next
    // recorded worker that has not started yet, by its first call.
    uint32_t best = UINT32_MAX;
    for (auto &[thread, q] : r.queues)
      if (thread.rfind("worker ", 0) == 0 && !q.started && !q.entries.empty() && r.rec.entries[q.entries[0]].seq < best) {
        best = r.rec.entries[q.entries[0]].seq;
        name = thread;
      }
    if (name.empty()) name = "worker ? " + std::to_string(r.tokens.size() + 1);
    r.jobs_started[name] += 1;
  }
  ThreadQueue &q = r.queues[name];
  if (q.name.empty()) q.name = name;
  q.started = true;
  q.host_call = creator ? creator->host_call : -1;  // the call that started the job, for the report
  r.tokens.push_back({clock_token, &q});
  r.live_workers += 1;
  return &r.tokens.back();
}

void Started(void *user, void *token) {
  Replay &r = R(user);
  auto *t = static_cast<SpawnToken *>(token);
  if (r.vclock_port.thread_started) r.vclock_port.thread_started(r.vclock_port.user, t ? t->clock_token : nullptr);
  SetCurrentQueue(t ? t->queue : nullptr);
}

void SpawnFailed(void *user, void *token) {
  Replay &r = R(user);
  auto *t = static_cast<SpawnToken *>(token);
  if (r.vclock_port.thread_spawn_failed) r.vclock_port.thread_spawn_failed(r.vclock_port.user, t ? t->clock_token : nullptr);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live_workers -= 1;
}

void Exiting(void *user) {
  Replay &r = R(user);
  SetCurrentQueue(nullptr);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live_workers -= 1;
  }
  if (r.vclock_port.thread_exiting) r.vclock_port.thread_exiting(r.vclock_port.user);
}

int32_t TakesPart(void *user) {
  Replay &r = R(user);
  return r.vclock_port.thread_takes_part ? r.vclock_port.thread_takes_part(r.vclock_port.user) : 1;
}

// ---- Log file, notice, events, tray callback ---------------------------------

// The log is the replaying machine's business: its lines are not written
// to the recorded path.
char g_log_file = 0;
void *LogOpen(void *, const char *) { return &g_log_file; }
int64_t LogSize(void *, void *) { return 0; }
int32_t LogTruncate(void *, void *) { return 1; }
int32_t LogAppend(void *, void *, const char *, uint32_t) { return 1; }
void LogClose(void *, void *) {}
// A replay is not a session of its own: it writes no recording, whatever
// DISCROBOT_RECORD says in the replaying process.
void *NoRecording(void *, const char *) { return nullptr; }

void Show(void *user, const char *caption, const char *text) {
  Expect(R(user), "notice", "show", {{"caption", Str(caption)}, {"text", Str(text)}});
}

void Event(void *user, const discrobot_event *ev) {
  Replay &r = R(user);
  if (!ev) return;
  const json args = {{"robot", std::string(ev->robot, strnlen(ev->robot, sizeof ev->robot))},
                     {"tick_ms", ev->tick_ms},
                     {"kind", ev->kind},
                     {"detail", ev->detail},
                     {"opcode", ev->opcode},
                     {"index", ev->index},
                     {"text", std::string(ev->text, strnlen(ev->text, sizeof ev->text))},
                     {"state", ev->state},
                     {"error", ev->error},
                     {"flags", ev->flags},
                     {"robot_state", static_cast<uint8_t>(ev->robot_state)},
                     {"printer_tray", static_cast<uint8_t>(ev->printer_tray)},
                     {"recorder_tray", static_cast<uint8_t>(ev->recorder_tray)}};
  if (const Entry *e = Expect(r, "events", "event", args)) MakeNestedHostCalls(r, *e);
}

}  // namespace ports

Replay *ActiveReplay() { return ports::g_active; }
void SetActiveReplay(Replay *replay) {
  ports::g_active = replay;
  ports::g_last_tick = replay ? replay->rec.info.start_tick : 0;
  ports::g_stop_ms = 0;
  ports::g_last_time = replay ? replay->rec.info.start_time : discrobot_local_time{};
}

void DISCROBOT_CALL RobotOpenClose(const char *robot, uint32_t zero1, uint32_t zero2, uint32_t close) {
  Replay *r = ports::g_active;
  if (!r) return;
  if (const Entry *e = Expect(*r, "open_close", "call",
                              {{"robotName", ports::Str(robot)}, {"zero1", zero1}, {"zero2", zero2}, {"fClose", close}}))
    MakeNestedHostCalls(*r, *e);
}

void ReplayPorts(Replay &r, discrobot_spooler_port &spooler, discrobot_registry_port &registry,
                 discrobot_clock_port &clock, discrobot_logfile_port &logfile, discrobot_notice_port &notice,
                 discrobot_events_port &events) {
  using namespace ports;
  SpoolerPort(r, spooler);
  registry = {DISCROBOT_REGISTRY_PORT_VERSION, &r, CreateKey, QueryValue, SetValue, CloseKey};
  clock = {DISCROBOT_CLOCK_PORT_VERSION, &r, r.vclock_port.flags, TickMs, SleepMs, LocalTime, Spawning, Started,
           SpawnFailed, Exiting, TakesPart};
  logfile = {DISCROBOT_LOGFILE_PORT_VERSION, &r, LogOpen, LogSize, LogTruncate, LogAppend, LogClose, nullptr,
             NoRecording};
  notice = {DISCROBOT_NOTICE_PORT_VERSION, &r, Show};
  events = {DISCROBOT_EVENTS_PORT_VERSION, &r, Event};
}

}  // namespace discrobot::replay
