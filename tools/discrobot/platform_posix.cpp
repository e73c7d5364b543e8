#include "platform.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace cli::platform {
namespace {

volatile std::sig_atomic_t g_line_fd = -1;

}  // namespace

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) != 0; }

int TerminalColumns(int fd) {
  winsize size{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void SetLineToClear(int fd) { g_line_fd = fd; }

void ClearLineNow() {
  const int fd = g_line_fd;
  if (fd < 0) return;
  static const char kClear[] = "\r\033[K";
  // Nothing to do if the write fails: the process is ending.
  if (write(fd, kClear, sizeof kClear - 1) < 0) return;
}

}  // namespace cli::platform
