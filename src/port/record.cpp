#include "port/record.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "port/ports.h"

#ifndef DISCROBOT_LIBRARY_VERSION
#define DISCROBOT_LIBRARY_VERSION "0.0.0"
#endif

namespace discrobot::port::record {
namespace {

constexpr int kFormatVersion = 1;
constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;
constexpr uint64_t kSmallestLimit = 4096;
// Kept free below the limit for the limit line itself.
constexpr uint64_t kLimitRoom = 1024;
// Host calls kept from before a recording: the installers of one session
// are a handful; a host that installs without end keeps only its last ones.
constexpr size_t kMaxKept = 64;
// A thread's name holds at most this much of its robot's name.
constexpr size_t kMaxRobotInName = 100;

#if defined(_WIN32)
constexpr const char *kPlatform = "windows";
#elif defined(__linux__)
constexpr const char *kPlatform = "linux";
#elif defined(__APPLE__)
constexpr const char *kPlatform = "macos";
#else
constexpr const char *kPlatform = "posix";
#endif

struct Kept {
  std::thread::id thread;
  std::string fn;
  std::string args;
  int64_t result = 0;
};

// The recording's state. g_on and g_seq are read without the lock; every
// other member is written and read under g_mutex only. Start and End run
// on a host thread while no thread of the library runs or can start.
std::mutex g_mutex;
std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_seq{0};
// Changes with each recording, so that a thread's name cached from an
// earlier one is not used again.
std::atomic<uint64_t> g_generation{0};

struct State {
  std::string named_file;
  bool named = false;
  discrobot_logfile_port port{};
  void *file = nullptr;
  uint64_t bytes = 0;
  uint64_t limit = kDefaultLimit;
  uint64_t host_lines = 0;
  uint64_t port_lines = 0;
  uint32_t hosts = 0;
  std::map<std::thread::id, uint32_t> host_numbers;
  std::map<std::string, uint32_t> jobs;
  std::map<const void *, uint64_t> handles[2];
  uint64_t next_handle[2] = {1, 1};
  std::vector<Kept> kept;
};
State g;

// The calling thread's name in the current recording.
struct ThreadName {
  uint64_t generation = 0;
  char text[kMaxRobotInName + 40] = "";
};
thread_local ThreadName t_name;

// Under g_mutex.
uint32_t HostNumberLocked(std::thread::id id) {
  const auto found = g.host_numbers.find(id);
  if (found != g.host_numbers.end()) return found->second;
  const uint32_t number = ++g.hosts;
  g.host_numbers.emplace(id, number);
  return number;
}

std::string ThisThread() {
  const uint64_t generation = g_generation.load();
  if (t_name.generation != generation) {
    uint32_t number = 0;
    {
      std::lock_guard hold(g_mutex);
      number = HostNumberLocked(std::this_thread::get_id());
    }
    std::snprintf(t_name.text, sizeof t_name.text, "host %u", number);
    t_name.generation = generation;
  }
  return t_name.text;
}

uint64_t ParseLimit(const char *text) {
  if (text == nullptr || text[0] == '\0') return kDefaultLimit;
  uint64_t value = 0;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > (UINT64_MAX - 9) / 10) return kDefaultLimit;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  return value < kSmallestLimit ? kSmallestLimit : value;
}

void CloseLocked() {
  if (g.file != nullptr) g.port.close(g.port.user, g.file);
  g.file = nullptr;
  g_on.store(false);
}

// Writes one whole line with one append, or the limit line in its place
// when it would bring the file past the limit. Under g_mutex.
void AppendLocked(const std::string &line, uint64_t seq, const std::string &thread) {
  if (g.file == nullptr) return;
  if (g.bytes + line.size() + kLimitRoom > g.limit) {
    std::string last = "{\"seq\":" + std::to_string(seq) + ",\"thread\":";
    AppendString(last, thread.data(), thread.size());
    last += ",\"kind\":\"limit\",\"limit\":" + std::to_string(g.limit) +
            ",\"bytes\":" + std::to_string(g.bytes) + "}\n";
    g.port.append(g.port.user, g.file, last.data(), static_cast<uint32_t>(last.size()));
    CloseLocked();
    return;
  }
  if (g.port.append(g.port.user, g.file, line.data(), static_cast<uint32_t>(line.size())) == 0) {
    // A file that takes no more (a full disc) ends the recording; the
    // library goes on as it would unrecorded.
    CloseLocked();
    return;
  }
  g.bytes += line.size();
}

std::string LineStart(uint64_t seq, const std::string &thread, const char *kind) {
  std::string line = "{\"seq\":" + std::to_string(seq) + ",\"thread\":";
  AppendString(line, thread.data(), thread.size());
  line += ",\"kind\":\"";
  line += kind;
  line += '"';
  return line;
}

std::string HeadLine(uint64_t limit) {
  discrobot_clock_port clock{};
  CopyInForce(&clock);
  const uint32_t tick = clock.tick_ms(clock.user);
  discrobot_local_time now{};
  clock.local_time(clock.user, &now);
  Members m;
  m.Num("format", kFormatVersion)
      .Str("library", DISCROBOT_LIBRARY_VERSION)
      .Str("platform", kPlatform)
      .Num("start_tick", tick)
      .Open("local_time")
      .Num("year", now.year)
      .Num("month", now.month)
      .Num("day", now.day)
      .Num("hour", now.hour)
      .Num("minute", now.minute)
      .Num("second", now.second)
      .Close()
      .Num("limit", limit);
  return LineStart(0, "host 1", "head") + "," + m.text() + "}\n";
}

std::string HostLine(uint64_t seq, const std::string &thread, const char *fn,
                     const std::string &args, const std::string &out, const char *result) {
  std::string line = LineStart(seq, thread, "host");
  line += ",\"fn\":\"";
  line += fn;
  line += "\",\"args\":{" + args + "},\"out\":{" + out + "}";
  if (result != nullptr) line += std::string(",\"result\":") + result;
  return line + "}\n";
}

// The file to record into: the one the host named, else the environment's.
std::string FileWanted() {
  if (g.named) return g.named_file;
  const char *env = std::getenv("DISCROBOT_RECORD");
  return env != nullptr ? std::string(env) : std::string();
}

// Under g_mutex: opens the file and writes the head line and the calls
// kept from before. False when the file cannot be had.
bool OpenLocked(const std::string &path, uint64_t limit) {
  discrobot_logfile_port port{};
  CopyInForce(&port);
  // A port made for the log alone never receives a recording.
  if (port.open_regular == nullptr) DefaultLogFilePort(&port);
  void *file = port.open_regular != nullptr ? port.open_regular(port.user, path.c_str()) : nullptr;
  if (file == nullptr) return false;
  g.port = port;
  g.file = file;
  g.bytes = 0;
  g.limit = limit;
  g.host_lines = 0;
  g.port_lines = 0;
  g.hosts = 0;
  g.host_numbers.clear();
  g.jobs.clear();
  for (int k = 0; k < 2; ++k) {
    g.handles[k].clear();
    g.next_handle[k] = 1;
  }
  g_generation.fetch_add(1);
  // The thread that starts the recording is the first host thread.
  const std::string first = "host " + std::to_string(HostNumberLocked(std::this_thread::get_id()));
  AppendLocked(HeadLine(limit), 0, first);
  uint64_t seq = 1;
  for (const Kept &k : g.kept) {
    const std::string thread = "host " + std::to_string(HostNumberLocked(k.thread));
    const uint64_t before = g.bytes;
    AppendLocked(HostLine(seq, thread, k.fn.c_str(), k.args, "", std::to_string(k.result).c_str()),
                 seq, thread);
    if (g.bytes != before) ++g.host_lines;
    ++seq;
  }
  g.kept.clear();
  g_seq.store(seq);
  return true;
}

}  // namespace

bool On() noexcept { return g_on.load(std::memory_order_relaxed); }

bool SetFile(const char *path) noexcept {
  try {
    std::lock_guard hold(g_mutex);
    g.named_file = path != nullptr ? std::string(path) : std::string();
    g.named = path != nullptr;
    return true;
  } catch (...) {
    return false;
  }
}

StartResult Start(const char *log_path) noexcept {
  StartResult result;
  try {
    std::lock_guard hold(g_mutex);
    CloseLocked();
    const std::string path = FileWanted();
    if (path.empty()) {
      g.kept.clear();
      return result;
    }
    result.path = path;
    // The log opens its file for each line, without sharing: a recording
    // holding the same file would cost every log line its retries.
    const bool shares_log = log_path != nullptr && path == log_path;
    if (shares_log || !OpenLocked(path, ParseLimit(std::getenv("DISCROBOT_RECORD_LIMIT")))) {
      g.kept.clear();
      result.what = Started::kCannotOpen;
      return result;
    }
    // A limit too small for the head and the calls kept has ended the
    // recording already, with its limit line.
    g_on.store(g.file != nullptr);
    result.what = Started::kRecording;
  } catch (...) {
    result.what = Started::kCannotOpen;
  }
  return result;
}

void End() noexcept {
  try {
    const std::string thread = ThisThread();
    std::lock_guard hold(g_mutex);
    g.kept.clear();
    if (g.file != nullptr) {
      const uint64_t seq = g_seq.fetch_add(1);
      const std::string line = LineStart(seq, thread, "end") +
                               ",\"host_calls\":" + std::to_string(g.host_lines) +
                               ",\"port_calls\":" + std::to_string(g.port_lines) + "}\n";
      AppendLocked(line, seq, thread);
    }
    CloseLocked();
  } catch (...) {
    std::lock_guard hold(g_mutex);
    CloseLocked();
  }
}

Call Call::Host(const char *fn) noexcept {
  Call call;
  if (!On()) return call;
  try {
    call.seq_ = g_seq.fetch_add(1);
    call.thread_ = ThisThread();
    call.host_ = true;
    call.name1_ = fn;
    call.on_ = true;
  } catch (...) {
    call.on_ = false;
  }
  return call;
}

Call Call::Port(const char *port, const char *op) noexcept {
  Call call = Host(port);
  call.host_ = false;
  call.name2_ = op;
  return call;
}

void Call::Write() noexcept { Finish(nullptr); }

void Call::Write(uint64_t result) noexcept {
  if (!on_) return;
  try {
    Finish(std::to_string(result).c_str());
  } catch (...) {
  }
}

void Call::WriteSigned(int64_t result) noexcept {
  if (!on_) return;
  try {
    Finish(std::to_string(result).c_str());
  } catch (...) {
  }
}

void Call::Finish(const char *result) noexcept {
  if (!on_ || args_.broken() || out_.broken()) return;
  on_ = false;
  try {
    std::string line;
    if (host_) {
      line = HostLine(seq_, thread_, name1_, args_.text(), out_.text(), result);
    } else {
      line = LineStart(seq_, thread_, "port") + ",\"port\":\"" + name1_ + "\",\"op\":\"" + name2_ +
             "\",\"args\":{" + args_.text() + "},\"out\":{" + out_.text() + "}";
      if (result != nullptr) line += std::string(",\"result\":") + result;
      line += "}\n";
    }
    std::lock_guard hold(g_mutex);
    const uint64_t before = g.bytes;
    AppendLocked(line, seq_, thread_);
    if (g.bytes != before) ++(host_ ? g.host_lines : g.port_lines);
  } catch (...) {
  }
}

void HostCallBeforeStart(const char *fn, const Members &args, int64_t result) noexcept {
  if (args.broken()) return;
  try {
    if (On()) {
      Call call = Call::Host(fn);
      call.args() = args;
      call.WriteSigned(result);
      return;
    }
    std::lock_guard hold(g_mutex);
    if (g.kept.size() >= kMaxKept) g.kept.erase(g.kept.begin());
    g.kept.push_back(Kept{std::this_thread::get_id(), fn, args.text(), result});
  } catch (...) {
  }
}

uint64_t NewHandle(Kind kind, const void *handle) noexcept {
  if (handle == nullptr) return 0;
  try {
    std::lock_guard hold(g_mutex);
    const int k = kind == Kind::kPrinter ? 0 : 1;
    const uint64_t number = g.next_handle[k]++;
    g.handles[k][handle] = number;
    return number;
  } catch (...) {
    return 0;
  }
}

uint64_t HandleNumber(Kind kind, const void *handle) noexcept {
  std::lock_guard hold(g_mutex);
  const auto &map = g.handles[kind == Kind::kPrinter ? 0 : 1];
  const auto found = map.find(handle);
  return found == map.end() ? 0 : found->second;
}

uint64_t ForgetHandle(Kind kind, const void *handle) noexcept {
  std::lock_guard hold(g_mutex);
  auto &map = g.handles[kind == Kind::kPrinter ? 0 : 1];
  const auto found = map.find(handle);
  if (found == map.end()) return 0;
  const uint64_t number = found->second;
  map.erase(found);
  return number;
}

void NameWorker(const char *robot) noexcept {
  if (!On() || robot == nullptr) return;
  try {
    size_t length = 0;
    while (length < kMaxRobotInName && robot[length] != '\0') ++length;
    const std::string name(robot, length);
    uint32_t job = 0;
    {
      std::lock_guard hold(g_mutex);
      job = ++g.jobs[name];
    }
    std::snprintf(t_name.text, sizeof t_name.text, "worker %s %u", name.c_str(), job);
    t_name.generation = g_generation.load();
  } catch (...) {
  }
}

}  // namespace discrobot::port::record
