// The log file on POSIX: an exclusive advisory lock held from open to close
// keeps writers, threads and processes alike, from interleaving.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "port/ports.h"

namespace discrobot::port {
namespace {

// A handle is the descriptor plus one, so that descriptor 0 is not null.
int Fd(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

// Whether an open that failed with this error may succeed when tried again:
// the file is locked by another writer, or a passing shortage of
// descriptors or interrupted call. Everything else (no such folder, a
// folder, no rights, a FIFO with no reader) stays as it is.
bool MayPass(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINTR || error == EMFILE ||
         error == ENFILE;
}

void *OpenChecked(void *, const char *path, int32_t *held) {
  int32_t ignored = 0;
  if (held == nullptr) held = &ignored;
  *held = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Non-blocking, so that a path naming a FIFO with no reader fails at once
  // instead of holding the caller forever; on a regular file it changes
  // nothing. The log never becomes the process's controlling terminal.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    *held = MayPass(errno) ? 1 : 0;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = MayPass(errno) ? 1 : 0;
    ::close(fd);
    return nullptr;
  }
  return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}

void *Open(void *user, const char *path) { return OpenChecked(user, path, nullptr); }

// A recording's file is named by a user: it must be a regular file, reached
// without following a link, and an open must never wait (a FIFO with no
// reader). Emptied only once it is known to be ours alone.
void *OpenRegular(void *, const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                        0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}

int64_t Size(void *, void *file) {
  struct stat st {};
  if (::fstat(Fd(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int32_t Truncate(void *, void *file) { return ::ftruncate(Fd(file), 0) == 0 ? 1 : 0; }

int32_t Append(void *, void *file, const char *data, uint32_t length) {
  const int fd = Fd(file);
  if (::lseek(fd, 0, SEEK_END) < 0) return 0;
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    length -= static_cast<uint32_t>(n);
  }
  return 1;
}

void Close(void *, void *file) {
  const int fd = Fd(file);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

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
