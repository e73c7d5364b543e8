// The diagnostic log: one line per call, opened, written and closed each
// time, so a line is in the file as soon as WriteLog returns.
#pragma once

#include <cstdint>

namespace discrobot {

// Settings, owned by the library frame. The path holds at most 259
// characters; a longer one is cut there. A null path turns logging off.
void SetLogSettings(const char *path, uint32_t level);
int32_t LogLevel();

// Writes one line when level <= LogLevel (compared as signed 32-bit).
void WriteLog(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The text to log for a host-supplied name that may be null.
inline const char *LogText(const char *text) { return text ? text : "(null)"; }

}  // namespace discrobot
