// The host's files on Windows: the files a user names, opened as platform.h
// says (never through a reparse point, only a regular file of the disc),
// and a file written whole.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace cli::platform {
namespace {

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why a file could not be opened, in the C library's words where it has
// them, as the POSIX systems say it.
std::string FileError(DWORD error) {
  if (Missing(error)) return std::strerror(ENOENT);
  if (error == ERROR_ACCESS_DENIED) return std::strerror(EACCES);
  return SystemError(error);
}

}  // namespace

bool WriteAllTo(HANDLE file, const char *data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    if (!WriteFile(file, data, count, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

std::optional<std::string> NotRegular(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return "it is not a regular file (a device or a pipe)";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return SystemError(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a symbolic link (a reparse point)";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  return std::nullopt;
}

Handle OpenRegular(const std::string &path, DWORD access, DWORD share, DWORD disposition, std::string *why,
                   DWORD *error) {
  *error = 0;
  if (const std::optional<std::string> not_regular = NotRegularFile(path)) {
    *why = *not_regular;
    return nullptr;
  }
  // The reparse point itself, should one be put in the file's place since:
  // it is then refused, not followed.
  Handle file(Own(CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!file) {
    *error = GetLastError();
    *why = FileError(*error);
    return nullptr;
  }
  if (const std::optional<std::string> not_regular = NotRegular(file.get())) {
    *why = *not_regular;
    return nullptr;
  }
  return file;
}

std::filesystem::path FilePath(const std::string &name) { return WidePath(name); }

std::string DefaultStatePath() {
  const std::wstring local = Variable(L"LOCALAPPDATA");
  return local.empty() ? "" : AnsiOf(local + L"\\discrobot\\sim-state");
}

std::optional<std::string> NotRegularFile(const std::string &path) {
  // Its attributes only: a device is not opened for reading, and a file
  // another process holds can be looked at.
  const Handle file(Own(CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file) {
    const DWORD error = GetLastError();
    if (Missing(error)) return std::nullopt;
    return FileError(error);
  }
  return NotRegular(file.get());
}

FileText ReadRegularFile(const std::string &path, uint64_t most) {
  FileText read;
  std::string why;
  DWORD error = 0;
  const Handle file = OpenRegular(path, GENERIC_READ, kShareAll, OPEN_EXISTING, &why, &error);
  read.found = file || !Missing(error);
  if (!file) {
    if (read.found) read.why = why;
    return read;
  }
  LARGE_INTEGER size{};
  read.too_large = GetFileSizeEx(file.get(), &size) && static_cast<uint64_t>(size.QuadPart) > most;
  // At most one byte past the limit: a file that grows as it is read is
  // not read without end.
  std::string buffer(65536, '\0');
  while (!read.too_large && !read.why) {
    const DWORD room = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), most + 1 - read.text.size()));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), room, &got, nullptr)) read.why = SystemError(GetLastError());
    if (got == 0) break;
    read.text.append(buffer.data(), got);
    read.too_large = read.text.size() > most;
  }
  if (read.too_large || read.why) read.text.clear();
  return read;
}

std::optional<std::string> AppendToFile(const std::string &path, const std::string &text) {
  std::string why;
  DWORD error = 0;
  const Handle file =
      OpenRegular(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, &why, &error);
  if (!file) return why;
  if (!WriteAllTo(file.get(), text.data(), text.size())) return SystemError(GetLastError());
  return std::nullopt;
}

std::optional<std::string> WriteWholeFileFrom(
    const std::string &path, const std::function<std::optional<std::string>(const FilePieces &write)> &produce) {
  const std::string temporary = path + ".tmp";
  const std::wstring temporary_name = WidePath(temporary);
  if (const std::optional<std::string> why = NotRegularFile(path)) return "cannot write " + path + ": " + *why;
  // A temporary file of a command that was killed is taken away; only then
  // is one made, where nothing else can be by then (CREATE_NEW).
  if (const std::optional<std::string> why = NotRegularFile(temporary))
    return "cannot write " + temporary + ": " + *why;
  if (!DeleteFileW(temporary_name.c_str()) && !Missing(GetLastError()))
    return "cannot write " + temporary + ": " + SystemError(GetLastError());
  std::optional<std::string> unmade;
  DWORD write_error = 0;
  bool written = false;
  {
    const Handle file(Own(CreateFileW(temporary_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file) return "cannot write " + temporary + ": " + SystemError(GetLastError());
    unmade = produce([&](const char *data, size_t size) {
      if (WriteAllTo(file.get(), data, size)) return true;
      write_error = GetLastError();
      return false;
    });
    written = !unmade && !write_error && FlushFileBuffers(file.get());
    if (!written && !write_error && !unmade) write_error = GetLastError();
  }
  // On the disc before it takes the old file's place, where a regular file
  // (or none) must still be.
  if (!written) {
    DeleteFileW(temporary_name.c_str());
    if (unmade && !write_error) return unmade;
    return "cannot write " + temporary + ": " + SystemError(write_error);
  }
  if (const std::optional<std::string> why = NotRegularFile(path)) {
    DeleteFileW(temporary_name.c_str());
    return "cannot write " + path + ": " + *why;
  }
  if (!MoveFileExW(temporary_name.c_str(), WidePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = SystemError(GetLastError());
    DeleteFileW(temporary_name.c_str());
    return "cannot write " + path + ": " + why;
  }
  return std::nullopt;
}

int OpenOutputFile(const std::string &path) {
  std::string why;
  DWORD error = 0;
  // Emptied once it is known to be a regular file; not inherited by the
  // programs the host starts (a handle is not, unless asked).
  Handle file = OpenRegular(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, &why, &error);
  if (!file || SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(file.get()))
    return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd >= 0) file.release();  // the descriptor has it now
  return fd;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const int n = _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  if (fd >= 0) _close(fd);
}

}  // namespace cli::platform
