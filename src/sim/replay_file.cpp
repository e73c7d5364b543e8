// Reading a recording a user names: a regular file only, no link followed,
// and an open that never waits (a FIFO would hold an open for reading until
// a writer came). Kept apart from the other files, as the platform's headers
// come with macros of their own.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "replay_internal.h"

namespace discrobot::replay {

#ifdef _WIN32

// Looks at the path's attributes first, so that a missing file, a link and a folder each get a
// message of their own, and then opens the file and checks its type and size through the handle.
bool ReadRecordingFile(const char *path, uint64_t most, std::string &text, std::string &error) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = std::string("cannot read ") + path + ": no such file";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = std::string("cannot read ") + path + ": it is a link (a recording is read only from a regular file)";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::string("cannot read ") + path + ": it is a folder";
    return false;
  }
  // The flag opens a link itself and not what it points to, should the path have become one since
  // the attributes were read. Sharing for writing lets a recording be read while another program
  // has it open to write.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = std::string("cannot read ") + path + ": error " + std::to_string(GetLastError());
    return false;
  }
  struct Closer {
    // Closes the handle on every return below, early or not.
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{file};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = std::string("cannot read ") + path + ": not a regular file";
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) > most) {
    error = std::string("cannot read ") + path + ": larger than " + std::to_string(most) + " bytes";
    return false;
  }
  text.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    // At most 1 MiB is asked for at a time, which keeps the count within a DWORD. The parentheses
    // around std::min keep the min macro of windows.h from being expanded.
    const DWORD want = static_cast<DWORD>((std::min)(text.size() - done, static_cast<size_t>(1u << 20)));
    if (!ReadFile(file, text.data() + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  text.resize(done);
  return true;
}

#else

// Opens first and checks afterwards through the descriptor, so that the checks concern the very
// file that is read, even if the path changes meanwhile.
bool ReadRecordingFile(const char *path, uint64_t most, std::string &text, std::string &error) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, because building the message could change it. With O_NOFOLLOW, ELOOP
    // is what a link as the last part of the path gives.
    const int e = errno;
    error = std::string("cannot read ") + path + ": " +
            (e == ELOOP ? std::string("it is a link (a recording is read only from a regular file)")
                        : std::string(std::strerror(e)));
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string("cannot read ") + path + ": " +
            (S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > most) {
    error = std::string("cannot read ") + path + ": larger than " + std::to_string(most) + " bytes";
    return false;
  }
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read ") + path + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    // The size is checked again because the file may grow after fstat. With a limit of 100 bytes
    // and 90 read, a further 20 are refused, while exactly 100 in all are accepted.
    if (text.size() + static_cast<size_t>(got) > most) {
      error = std::string("cannot read ") + path + ": larger than " + std::to_string(most) + " bytes";
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

#endif

}  // namespace discrobot::replay
