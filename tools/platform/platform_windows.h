// What the Windows files of platform.h share (platform_windows.cpp,
// platform_windows_process.cpp, platform_windows_files.cpp); no other file
// includes it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace cli::platform {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The calls answer a failure with null or INVALID_HANDLE_VALUE.
Handle Own(HANDLE handle);

// The host's text (platform.h) in UTF-16.
std::wstring Wide(const std::string &text);
// A file name of the host's text in UTF-16: in the ANSI code page, as the C
// library's functions take it.
std::wstring WidePath(const std::string &name);
// UTF-16 in the ANSI code page, as the C library's functions take names.
std::string AnsiOf(const std::wstring &text);
// What the system says of an error number.
std::string SystemError(DWORD error);

// A variable of this process's environment; empty when it is not set.
std::wstring Variable(const wchar_t *name);

// The event through which InterruptProcess reaches a process.
std::wstring InterruptEventName(ProcessId pid);

// ---- Files (platform_windows_files.cpp)

// Writes all of data to the file, or false (GetLastError says why).
bool WriteAllTo(HANDLE file, const char *data, size_t size);
// Why the open file is none the host opens (platform.h): not of the disc (a
// device, a pipe), a reparse point (a symbolic link, a junction) or a
// folder; none for a regular file.
std::optional<std::string> NotRegular(HANDLE file);
// A user's file opened as the host opens them: looked at first
// (NotRegularFile), then opened as its reparse point, not what it names,
// and seen to be a regular file. Null otherwise, with *why, and *error the
// system's error when the open failed (0 when it was refused).
Handle OpenRegular(const std::string &path, DWORD access, DWORD share, DWORD disposition, std::string *why,
                   DWORD *error);

}  // namespace cli::platform
