// The log file on Windows: opened without sharing, so while one writer has
// it open every other open (another thread, another process) fails with a
// sharing violation and the log writer tries again.
#include <windows.h>

#include "port/ports.h"

namespace discrobot::port {
namespace {

HANDLE Handle(void *file) { return static_cast<HANDLE>(file); }

// A failed open is worth trying again only while another writer holds the
// file; a missing folder, a folder, no rights or a bad name stay as they are.
void *OpenChecked(void *, const char *path, int32_t *held) {
  int32_t ignored = 0;
  if (held == nullptr) held = &ignored;
  *held = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Reading the attributes is what the size query needs; nothing is read.
  const HANDLE file = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? 1 : 0;
    // The caller's last error stays the open's own.
    SetLastError(error);
    return nullptr;
  }
  return file;
}

void *Open(void *user, const char *path) { return OpenChecked(user, path, nullptr); }

// A recording's file is named by a user: a regular disk file only, its
// reparse point (a link) opened itself rather than followed, so that the
// check below refuses it. Emptied only once it is known to be ours alone.
void *OpenRegular(void *, const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  const HANDLE file =
      CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  const LARGE_INTEGER start{};
  if (!regular || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

int64_t Size(void *, void *file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(file), &size)) return -1;
  return size.QuadPart;
}

int32_t Truncate(void *, void *file) {
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(Handle(file), start, nullptr, FILE_BEGIN)) return 0;
  return SetEndOfFile(Handle(file)) ? 1 : 0;
}

int32_t Append(void *, void *file, const char *data, uint32_t length) {
  const LARGE_INTEGER none{};
  if (!SetFilePointerEx(Handle(file), none, nullptr, FILE_END)) return 0;
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(Handle(file), data, length, &written, nullptr) || written == 0) return 0;
    data += written;
    length -= written;
  }
  return 1;
}

void Close(void *, void *file) { CloseHandle(Handle(file)); }

}  // namespace

void DefaultLogFilePort(discrobot_logfile_port *out) {
  *out = discrobot_logfile_port{};
  out->version = DISCROBOT_LOGFILE_PORT_VERSION;
  out->open = Open;
  out->size = Size;
  out->truncate = Truncate;
  out->append = Append;
  out->close = Close;
  out->open_checked = OpenChecked;
  out->open_regular = OpenRegular;
}

}  // namespace discrobot::port
