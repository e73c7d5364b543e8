#include "host/trace.h"

#include "term/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace cli {
namespace {

// The file is the format's object form, one event a line: what comes
// before the first event and after the last.
constexpr char kHead[] = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
constexpr char kTail[] = "\n]}\n";
// The trace this process writes, for EndInHaste, which can look at
// nothing but these. Whoever writes the file's end first claims it: the
// end is written once, after the last whole event.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_writing{false};
std::atomic<bool> g_ending{false};
std::atomic<bool> g_end_claimed{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads them");

const char *TrackName(int track) {
  switch (static_cast<Track>(track)) {
    case Track::kJob: return "host: jobs and phases";
    case Track::kCommands: return "commands sent";
    case Track::kPolls: return "status polls";
    case Track::kRecoveries: return "recoveries and errors";
    case Track::kRobotState: return "robot state";
    case Track::kArm: return "arm";
    case Track::kPrinterTray: return "printer tray";
    case Track::kRecorderTray: return "recorder tray";
  }
  return "other";
}

// Microseconds, as the format counts them.
uint64_t Us(uint64_t ms) { return ms * 1000; }

nlohmann::json LevelSlice(const std::string &value, uint64_t since_ms, uint64_t end_ms, int pid, int tid) {
  return {{"name", value},
          {"cat", "robot"},
          {"ph", "X"},
          {"ts", Us(since_ms)},
          {"dur", Us(end_ms >= since_ms ? end_ms - since_ms : 0)},
          {"pid", pid},
          {"tid", tid}};
}

}  // namespace

Trace::~Trace() {
  // Not closed by its session (an unexpected way out): still a valid file,
  // its levels ended at the last event.
  std::lock_guard hold(mutex_);
  CloseLocked(last_ms_);
}

bool Trace::Open(const std::string &path, std::string *why) {
  std::lock_guard hold(mutex_);
  auto failed = [why](int error) {
    if (why) *why = std::strerror(error ? error : EIO);
    return false;
  };
  if (fd_ >= 0) return failed(EBUSY);
  errno = 0;
  fd_ = platform::OpenOutputFile(path);
  if (fd_ < 0) return failed(errno);
  errno = 0;
  if (!platform::WriteAll(fd_, kHead, sizeof kHead - 1)) {
    const int error = errno;
    platform::CloseFile(fd_);
    fd_ = -1;
    return failed(error);
  }
  int none = -1;
  if (g_fd.compare_exchange_strong(none, fd_)) g_end_claimed.store(false);
  on_.store(true);
  return true;
}

void Trace::Stop() {
  on_.store(false);
  int mine = fd_;
  g_fd.compare_exchange_strong(mine, -1);
  platform::CloseFile(fd_);
  fd_ = -1;
}

// Each event is written as it comes: the file can be followed while the
// run goes on, and a process ended at once loses none of it.
void Trace::Add(const nlohmann::json &event) {
  if (fd_ < 0) return;
  line_.clear();
  if (wrote_event_) line_ += ",\n";
  line_ += JsonText(event);
  wrote_event_ = true;
  const bool watched = g_fd.load() == fd_;
  bool ok = false;
  if (watched) g_writing.store(true);
  if (!watched || !g_ending.load()) ok = platform::WriteAll(fd_, line_.data(), line_.size());
  if (watched) g_writing.store(false);
  if (!ok) failed_ = true;
}

int Trace::Pid(const std::string &robot) {
  const std::string name = robot.empty() ? "host" : robot;
  auto it = pids_.find(name);
  if (it != pids_.end()) return it->second;
  const int pid = static_cast<int>(pids_.size()) + 1;
  pids_[name] = pid;
  Add({{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"args", {{"name", name}}}});
  for (int track = static_cast<int>(Track::kJob); track <= static_cast<int>(Track::kRecorderTray);
       ++track) {
    Add({{"name", "thread_name"},
         {"ph", "M"},
         {"pid", pid},
         {"tid", track},
         {"args", {{"name", TrackName(track)}}}});
    Add({{"name", "thread_sort_index"},
         {"ph", "M"},
         {"pid", pid},
         {"tid", track},
         {"args", {{"sort_index", track}}}});
  }
  return pid;
}

void Trace::Instant(const std::string &robot, Track track, const std::string &name,
                    const std::string &category, uint64_t ms, nlohmann::json args) {
  std::lock_guard hold(mutex_);
  if (fd_ < 0) return;
  last_ms_ = std::max(last_ms_, ms);
  nlohmann::json e = {{"name", name}, {"cat", category}, {"ph", "i"}, {"s", "t"},
                      {"ts", Us(ms)}, {"pid", Pid(robot)}, {"tid", static_cast<int>(track)}};
  if (!args.is_null()) e["args"] = std::move(args);
  Add(e);
}

void Trace::Slice(const std::string &robot, Track track, const std::string &name,
                  const std::string &category, uint64_t start_ms, uint64_t end_ms,
                  nlohmann::json args) {
  std::lock_guard hold(mutex_);
  if (fd_ < 0) return;
  last_ms_ = std::max(last_ms_, end_ms);
  nlohmann::json e = {{"name", name},
                      {"cat", category},
                      {"ph", "X"},
                      {"ts", Us(start_ms)},
                      {"dur", Us(end_ms >= start_ms ? end_ms - start_ms : 0)},
                      {"pid", Pid(robot)},
                      {"tid", static_cast<int>(track)}};
  if (!args.is_null()) e["args"] = std::move(args);
  Add(e);
}

void Trace::Level(const std::string &robot, Track track, const std::string &value, uint64_t ms) {
  std::lock_guard hold(mutex_);
  if (fd_ < 0) return;
  last_ms_ = std::max(last_ms_, ms);
  const int pid = Pid(robot);
  const auto key = std::make_pair(pid, static_cast<int>(track));
  auto it = levels_.find(key);
  if (it == levels_.end()) {
    levels_.emplace(key, Held{value, ms});
    return;
  }
  if (it->second.value == value) return;
  Add(LevelSlice(it->second.value, it->second.since_ms, ms, pid, key.second));
  it->second = Held{value, ms};
}

bool Trace::Close(uint64_t end_ms) {
  std::lock_guard hold(mutex_);
  return CloseLocked(end_ms);
}

bool Trace::CloseLocked(uint64_t end_ms) {
  if (fd_ < 0) return false;
  for (const auto &[key, open] : levels_) Add(LevelSlice(open.value, open.since_ms, end_ms, key.first, key.second));
  levels_.clear();
  // The handler may have ended the file already.
  const bool watched = g_fd.load() == fd_;
  if ((!watched || !g_end_claimed.exchange(true)) && !platform::WriteAll(fd_, kTail, sizeof kTail - 1))
    failed_ = true;
  Stop();
  return !failed_;
}

void Trace::LeaveToOthers() {
  std::lock_guard hold(mutex_);
  if (fd_ < 0) return;
  Stop();
}

void Trace::EndInHaste() {
  g_ending.store(true);
  const int fd = g_fd.load();
  if (fd < 0) return;
  // An event being written is let finish; one that does not finish in a
  // moment is a thread this handler interrupted.
  for (int i = 0; i < 200 && g_writing.load(); ++i) platform::PauseInHandler();
  if (g_writing.load() || g_end_claimed.exchange(true)) return;
  platform::WriteAll(fd, kTail, sizeof kTail - 1);
}

}  // namespace cli
