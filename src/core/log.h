// The diagnostic log: one line per call, opened, written and closed each
// time, so a line is in the file as soon as WriteLog returns.
#pragma once

#include <cstdint>

// Lets the compiler check WriteLog's arguments against its format, where the
// compiler can. MinGW's own archetype follows the printf its runtime uses.
#if defined(__has_attribute)
#if __has_attribute(format) && defined(__MINGW_PRINTF_FORMAT)
#define DISCROBOT_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#elif __has_attribute(format)
#define DISCROBOT_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif
#endif
#ifndef DISCROBOT_PRINTF_FORMAT
#define DISCROBOT_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace discrobot {

// Settings, owned by the library frame. The path holds at most 259
// characters. A longer one is not used at all, for cut it would name another
// file: its lines are dropped, as for a path that cannot be opened, while
// the level stays as given. A null path turns logging off.
void SetLogSettings(const char *path, uint32_t level);
int32_t LogLevel();

// The levels the library writes its lines at.
inline constexpr int32_t kLogError = 1;    // errors, robot errors and the recoveries taken on them
inline constexpr int32_t kLogNotice = 2;   // warnings and completion notices
inline constexpr int32_t kLogCall = 3;     // entry lines of calls and stages, a job's life
inline constexpr int32_t kLogDetail = 4;   // settings values, the worker's periodic notices
inline constexpr int32_t kLogPolling = 5;  // calls a host makes at polling rate

// Writes one line when level <= LogLevel (compared as signed 32-bit).
void WriteLog(int32_t level, const char *format, ...) DISCROBOT_PRINTF_FORMAT(2, 3);

// The text to log for a host-supplied name that may be null.
inline const char *LogText(const char *text) { return text ? text : "(null)"; }

}  // namespace discrobot
