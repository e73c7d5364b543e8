#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "port/ports.h"

namespace discrobot {
namespace {

constexpr size_t kPathSize = 260;        // 259 characters and the terminator
constexpr size_t kBufferSize = 1024;     // message and line buffers
constexpr int64_t kMaxFileSize = 1000000;
constexpr uint32_t kOpenRetryMs = 500;

std::atomic<int32_t> g_level{0};
// Guards only the copy of the path in and out, never the file work: writers
// are kept apart by the log file's own exclusive open.
std::mutex g_path_mutex;
char g_path[kPathSize] = "";
// False while the host's path is too long to hold.
bool g_path_fits = true;

// Appends text to line (of length *used) without passing limit characters.
void Append(char *line, size_t *used, size_t limit, const char *text, size_t length) {
  const size_t room = limit > *used ? limit - *used : 0;
  const size_t n = length < room ? length : room;
  std::memcpy(line + *used, text, n);
  *used += n;
}

}  // namespace

void SetLogSettings(const char *path, uint32_t level) {
  std::lock_guard hold(g_path_mutex);
  if (path == nullptr) {
    g_path[0] = '\0';
    g_path_fits = true;
    g_level.store(0);
    return;
  }
  size_t length = 0;
  while (length < kPathSize && path[length] != '\0') ++length;
  g_path_fits = length < kPathSize;
  if (g_path_fits) {
    std::memcpy(g_path, path, length + 1);
  } else {
    g_path[0] = '\0';
  }
  g_level.store(static_cast<int32_t>(level));
}

int32_t LogLevel() { return g_level.load(); }

void WriteLog(int32_t level, const char *format, ...) {
  // A LogLevel of 0, or one that reads as negative, turns the log off for
  // every message, whatever level it claims: otherwise a message at level 0
  // or below would still be written, also with logging turned off.
  const int32_t limit = g_level.load(std::memory_order_relaxed);
  if (limit < 1 || level > limit) return;

  char path[kPathSize];
  {
    std::lock_guard hold(g_path_mutex);
    if (!g_path_fits) return;
    std::memcpy(path, g_path, sizeof path);
  }

  discrobot_local_time now{};
  port::LocalTime(&now);
  char date[14];
  char time[14];
  // Each field is kept to its width, so a clock reporting nonsense cannot
  // push the text past its 14 characters.
  std::snprintf(date, sizeof date, "%02u/%02u/%04u", now.month % 100u, now.day % 100u,
                now.year % 10000u);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", now.hour % 100u, now.minute % 100u,
                now.second % 100u);

  // A message longer than the buffer is cut at 1023 characters.
  char message[kBufferSize];
  message[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }

  // The line is cut so that it still fits with its CR LF: at most 1021
  // characters of prefix, indentation and message, then the line end.
  char line[kBufferSize];
  size_t used = 0;
  const size_t text_limit = kBufferSize - 3;
  char prefix[kBufferSize];
  const int prefix_length = std::snprintf(prefix, sizeof prefix, "%s %s  ", date, time);
  Append(line, &used, text_limit, prefix, static_cast<size_t>(prefix_length));
  for (int32_t i = 0; i < level && used < text_limit; ++i) Append(line, &used, text_limit, "  ", 2);
  Append(line, &used, text_limit, message, std::strlen(message));
  Append(line, &used, kBufferSize - 1, "\r\n", 2);

  // A failed open is tried again at once for up to 500 ms, then the line is
  // dropped, whatever the reason: another writer holding the file, or a path
  // that can never be opened (no such folder, a folder, no rights, an empty
  // path), which so costs every line above the level half a second. The
  // real-time bound stops the loop also on a virtual clock, which does not
  // move while this thread spins.
  const uint32_t start = port::TickMs();
  const auto real_start = std::chrono::steady_clock::now();
  void *file = nullptr;
  while ((file = port::LogFileOpen(path)) == nullptr) {
    if (port::TickMs() - start > kOpenRetryMs ||
        std::chrono::steady_clock::now() - real_start > std::chrono::milliseconds(kOpenRetryMs)) {
      return;
    }
  }
  if (port::LogFileSize(file) > kMaxFileSize) port::LogFileTruncate(file);
  port::LogFileAppend(file, line, static_cast<uint32_t>(used));
  port::LogFileClose(file);
}

}  // namespace discrobot
