// The replay's ports: every call the library makes out is matched against
// its thread's next recorded call and answered from it. Once the replay
// has stopped (a divergence, or the recording's end), the ports answer as
// a spooler that fails and a clock that runs, so that the library winds
// its jobs down and the replay tears it down without waiting for ever.
#include <algorithm>
#include <cstring>

#include "replay_internal.h"

namespace discrobot::replay {

namespace ports {

Replay *g_active = nullptr;  // written by install and finish, with no library thread running

Replay &R(void *user) { return *static_cast<Replay *>(user); }

json Str(const char *text) { return text ? json(std::string(text)) : json(); }
uint32_t HandleNumber(discrobot_printer_handle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
void *HandleOf(uint32_t number) { return reinterpret_cast<void *>(static_cast<uintptr_t>(number)); }

// The last error a failing spooler gives, once the replay has stopped.
thread_local uint32_t t_stopped_error = DISCROBOT_ERROR_GEN_FAILURE;

uint32_t Result32(const Entry &e) { return e.result.is_number() ? static_cast<uint32_t>(e.result.get<int64_t>()) : 0; }

// ---- Level-2 printer records: written by members, laid out again here.

const char *const kInfoStrings[] = {"pServerName", "pPrinterName", "pShareName", "pPortName",     "pDriverName", "pComment",
                                    "pLocation",   "pSepFile",     "pPrintProcessor", "pDatatype", "pParameters"};
const char *const kInfoNumbers[] = {"Attributes", "Priority", "DefaultPriority", "StartTime",
                                    "UntilTime",  "Status",   "cJobs",           "AveragePPM"};

char **StringSlot(discrobot_printer_info_2 &p, size_t i) {
  char **slots[] = {&p.pServerName, &p.pPrinterName, &p.pShareName, &p.pPortName,      &p.pDriverName, &p.pComment,
                    &p.pLocation,   &p.pSepFile,     &p.pPrintProcessor, &p.pDatatype, &p.pParameters};
  return slots[i];
}
uint32_t *NumberSlot(discrobot_printer_info_2 &p, size_t i) {
  uint32_t *slots[] = {&p.Attributes, &p.Priority, &p.DefaultPriority, &p.StartTime,
                       &p.UntilTime,  &p.Status,   &p.cJobs,           &p.AveragePPM};
  return slots[i];
}

size_t Align(size_t n) { return (n + 7u) & ~size_t{7}; }

size_t RecordsSize(const json &list) {
  size_t size = Align(sizeof(discrobot_printer_info_2) * list.size());
  for (const json &info : list) {
    for (const char *key : kInfoStrings)
      if (Given(info, key)) size += Text(info, key).size() + 1;
    size = Align(size);
    if (Given(info, "pDevMode")) size += Align(std::max(FromHex(Text(info, "pDevMode")).size(), sizeof(discrobot_devmode)));
  }
  return size;
}

// Lays the records out in buffer (size bytes, at least RecordsSize).
void WriteRecords(const json &list, uint8_t *buffer, size_t size) {
  std::memset(buffer, 0, size);
  size_t at = Align(sizeof(discrobot_printer_info_2) * list.size());
  for (size_t n = 0; n < list.size(); ++n) {
    const json &info = list[n];
    discrobot_printer_info_2 p{};
    for (size_t i = 0; i < std::size(kInfoStrings); ++i) {
      if (!Given(info, kInfoStrings[i])) continue;
      const std::string text = Text(info, kInfoStrings[i]);
      std::memcpy(buffer + at, text.data(), text.size());
      *StringSlot(p, i) = reinterpret_cast<char *>(buffer + at);
      at += text.size() + 1;
    }
    at = Align(at);
    if (Given(info, "pDevMode")) {
      const std::vector<uint8_t> devmode = FromHex(Text(info, "pDevMode"));
      std::memcpy(buffer + at, devmode.data(), devmode.size());
      p.pDevMode = reinterpret_cast<discrobot_devmode *>(buffer + at);
      at += Align(std::max(devmode.size(), sizeof(discrobot_devmode)));
    }
    for (size_t i = 0; i < std::size(kInfoNumbers); ++i) *NumberSlot(p, i) = U32(info, kInfoNumbers[i]);
    std::memcpy(buffer + n * sizeof p, &p, sizeof p);
  }
}

// The library's record in the recording's shape (set_printer).
json InfoJson(const uint8_t *data) {
  if (!data) return json();
  discrobot_printer_info_2 p;
  std::memcpy(&p, data, sizeof p);
  json info = json::object();
  for (size_t i = 0; i < std::size(kInfoStrings); ++i) info[kInfoStrings[i]] = Str(*StringSlot(p, i));
  if (p.pDevMode) {
    discrobot_devmode head;
    std::memcpy(&head, p.pDevMode, sizeof head);
    info["pDevMode"] = Hex(reinterpret_cast<const uint8_t *>(p.pDevMode), size_t{head.dmSize} + head.dmDriverExtra);
  } else {
    info["pDevMode"] = nullptr;
  }
  info["pSecurityDescriptor"] = p.pSecurityDescriptor ? json(true) : json();
  for (size_t i = 0; i < std::size(kInfoNumbers); ++i) info[kInfoNumbers[i]] = *NumberSlot(p, i);
  return info;
}

// The records a size query is asked for: those the thread's next call of
// the same operation delivered (a last-error read may come between).
json RecordsAsked(Replay &r, const char *op, const char *member) {
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadQueue *q = CurrentQueue();
  if (!q) return json::array();
  for (size_t i = q->next; i < q->entries.size() && i < q->next + 4; ++i) {
    const Entry &e = r.rec.entries[q->entries[i]];
    if (e.kind != Kind::kPort || e.op != op) continue;
    if (Result32(e) == 0 || !e.out.contains(member)) return json::array();
    return std::strcmp(member, "info") == 0 ? json::array({e.out[member]})
                                            : (e.out[member].is_array() ? e.out[member] : json::array());
  }
  return json::array();
}

void Copy(const std::vector<uint8_t> &bytes, uint8_t *buffer, uint32_t size) {
  if (buffer && !bytes.empty()) std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), size));
}

// ---- Spooler -------------------------------------------------------------

int32_t OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                    const discrobot_printer_defaults *defaults) {
  Replay &r = R(user);
  json d;
  if (defaults)
    d = {{"datatype", Str(defaults->datatype)},
         {"devmode", defaults->devmode ? json(true) : json()},
         {"desired_access", defaults->desired_access}};
  const Entry *e = Expect(r, "spooler", "open_printer", {{"name", Str(name)}, {"defaults", d}});
  if (!e) return 0;
  const uint32_t number = U32(e->out, "handle");
  if (handle) *handle = HandleOf(number);
  if (number) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles[number] = name ? name : "";
  }
  return static_cast<int32_t>(Result32(*e));
}

int32_t ClosePrinter(void *user, discrobot_printer_handle handle) {
  const Entry *e = Expect(R(user), "spooler", "close_printer", {{"handle", HandleNumber(handle)}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

int32_t GetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed) {
  // The size asked for follows this machine's layout of the record, not
  // the recording machine's.
  const Entry *e =
      Expect(R(user), "spooler", "get_printer", {{"handle", HandleNumber(handle)}, {"level", level}, {"size", size}}, {"size"});
  if (!e) return 0;
  const bool ok = Result32(*e) != 0 && e->out.contains("info");
  const json list = ok ? json::array({e->out["info"]}) : json::array();
  const size_t mine = RecordsSize(ok ? list : RecordsAsked(R(user), "get_printer", "info"));
  if (needed) *needed = std::max<uint32_t>(U32(e->out, "needed"), static_cast<uint32_t>(mine));
  if (ok) {
    if (!buffer || size < mine) return 0;
    WriteRecords(list, buffer, size);
  }
  return static_cast<int32_t>(Result32(*e));
}

int32_t SetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, const uint8_t *info, uint32_t command) {
  const Entry *e = Expect(R(user), "spooler", "set_printer",
                          {{"handle", HandleNumber(handle)}, {"level", level}, {"info", InfoJson(info)}, {"command", command}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

uint32_t SetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t type,
                        const uint8_t *data, uint32_t size) {
  const Entry *e = Expect(R(user), "spooler", "set_printer_data",
                          {{"handle", HandleNumber(handle)},
                           {"value_name", Str(value_name)},
                           {"type", type},
                           {"data", data ? Hex(data, size) : std::string()},
                           {"size", size}});
  return e ? Result32(*e) : DISCROBOT_ERROR_GEN_FAILURE;
}

uint32_t GetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t *type,
                        uint8_t *data, uint32_t size, uint32_t *needed) {
  Replay &r = R(user);
  const Entry *e = Expect(r, "spooler", "get_printer_data",
                          {{"handle", HandleNumber(handle)},
                           {"value_name", Str(value_name)},
                           {"size", size},
                           {"type", type ? json(true) : json()}});
  if (!e) return DISCROBOT_ERROR_GEN_FAILURE;
  if (needed) *needed = U32(e->out, "needed");
  if (type) *type = U32(e->out, "type");
  if (Result32(*e) == 0) {
    const std::vector<uint8_t> bytes = FromHex(Text(e->out, "data"));
    Copy(bytes, data, size);
    if (ThreadQueue *q = CurrentQueue()) {
      std::lock_guard<std::mutex> lock(r.mutex);
      q->last_status = DescribeStatus(bytes) + " (line " + std::to_string(e->line) + ")";
    }
  }
  return Result32(*e);
}

int32_t EnumPrinters(void *user, uint32_t flags, const char *name, uint32_t level, uint8_t *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned) {
  const Entry *e = Expect(R(user), "spooler", "enum_printers",
                          {{"flags", flags}, {"name", Str(name)}, {"level", level}, {"size", size}}, {"size"});
  if (!e) return 0;
  const bool ok = Result32(*e) != 0 && e->out.contains("printers") && e->out["printers"].is_array();
  const json list = ok ? e->out["printers"] : json::array();
  const size_t mine = RecordsSize(ok ? list : RecordsAsked(R(user), "enum_printers", "printers"));
  if (needed) *needed = std::max<uint32_t>(U32(e->out, "needed"), static_cast<uint32_t>(mine));
  if (returned) *returned = ok ? static_cast<uint32_t>(list.size()) : U32(e->out, "returned");
  if (ok) {
    if (!buffer || size < mine) return 0;
    WriteRecords(list, buffer, size);
  }
  return static_cast<int32_t>(Result32(*e));
}

uint32_t StartDoc(void *user, discrobot_printer_handle handle, uint32_t level, const discrobot_doc_info_1 *doc) {
  json d;
  if (doc) d = {{"doc_name", Str(doc->doc_name)}, {"output_file", Str(doc->output_file)}, {"datatype", Str(doc->datatype)}};
  const Entry *e = Expect(R(user), "spooler", "start_doc_printer", {{"handle", HandleNumber(handle)}, {"level", level}, {"doc", d}});
  return e ? Result32(*e) : 0;
}

int32_t HandleOnly(void *user, const char *op, discrobot_printer_handle handle) {
  const Entry *e = Expect(R(user), "spooler", op, {{"handle", HandleNumber(handle)}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}
int32_t StartPage(void *user, discrobot_printer_handle h) { return HandleOnly(user, "start_page_printer", h); }
int32_t EndPage(void *user, discrobot_printer_handle h) { return HandleOnly(user, "end_page_printer", h); }
int32_t EndDoc(void *user, discrobot_printer_handle h) { return HandleOnly(user, "end_doc_printer", h); }

int32_t WritePrinter(void *user, discrobot_printer_handle handle, const void *data, uint32_t count, uint32_t *written) {
  const Entry *e = Expect(R(user), "spooler", "write_printer",
                          {{"handle", HandleNumber(handle)},
                           {"data", data ? Hex(static_cast<const uint8_t *>(data), count) : std::string()},
                           {"count", count}});
  if (written) *written = e ? U32(e->out, "written") : 0;
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

int32_t DriverDirectory(void *user, const char *server, const char *environment, uint32_t level, uint8_t *buffer,
                        uint32_t size, uint32_t *needed) {
  const Entry *e = Expect(R(user), "spooler", "get_printer_driver_directory",
                          {{"server", Str(server)}, {"environment", Str(environment)}, {"level", level}, {"size", size}});
  if (!e) return 0;
  if (needed) *needed = U32(e->out, "needed");
  if (Result32(*e)) Copy(FromHex(Text(e->out, "data")), buffer, size);
  return static_cast<int32_t>(Result32(*e));
}

uint32_t LastError(void *user) {
  const Entry *e = Expect(R(user), "spooler", "get_last_error", json::object());
  return e ? Result32(*e) : t_stopped_error;
}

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
  spooler = {DISCROBOT_SPOOLER_PORT_VERSION, &r, OpenPrinter, ClosePrinter, GetPrinter, SetPrinter, SetPrinterData,
             GetPrinterData, EnumPrinters, StartDoc, StartPage, EndPage, EndDoc, WritePrinter, DriverDirectory,
             LastError};
  registry = {DISCROBOT_REGISTRY_PORT_VERSION, &r, CreateKey, QueryValue, SetValue, CloseKey};
  clock = {DISCROBOT_CLOCK_PORT_VERSION, &r, r.vclock_port.flags, TickMs, SleepMs, LocalTime, Spawning, Started,
           SpawnFailed, Exiting, TakesPart};
  logfile = {DISCROBOT_LOGFILE_PORT_VERSION, &r, LogOpen, LogSize, LogTruncate, LogAppend, LogClose, nullptr,
             NoRecording};
  notice = {DISCROBOT_NOTICE_PORT_VERSION, &r, Show};
  events = {DISCROBOT_EVENTS_PORT_VERSION, &r, Event};
}

}  // namespace discrobot::replay
