#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/cdrom.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace cli::platform {
namespace {

volatile std::sig_atomic_t g_line_fd = -1;
void (*g_on_interrupt)(Interrupt) = nullptr;
// Another process's InterruptProcess (discrobot cancel), apart from Ctrl-C.
volatile std::sig_atomic_t g_sent = 0;

extern "C" void OnSignal(int signal) {
  if (g_on_interrupt) g_on_interrupt(signal == SIGTERM ? Interrupt::kTerminate : Interrupt::kCtrlC);
}

extern "C" void OnSent(int) { g_sent = 1; }

// The fields of /proc/PID/stat after the command name (which may hold
// spaces and parentheses itself): the state letter first. Empty when
// there is no such process.
std::vector<std::string> StatFields(ProcessId pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

void CloseIfOpen(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Why a file of this kind is none the host opens.
std::optional<std::string> NotRegular(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file (a device, a FIFO or a socket)";
  return std::nullopt;
}

// The system's reason, in the words of NotRegularFile where it has them:
// O_NOFOLLOW answers a link with ELOOP.
std::string OpenError(int error) {
  if (error == ELOOP) return "it is a symbolic link";
  if (error == EISDIR) return "it is a folder";
  return std::strerror(error);
}

// A user's file opened as the host opens them (platform.h): never through a
// link, never waiting (a FIFO, a device), and only once it is seen to be a
// regular file or none. The descriptor, or -1 with *why set.
int OpenRegular(const std::string &path, int flags, mode_t mode, std::string *why) {
  if (const std::optional<std::string> not_regular = NotRegularFile(path)) {
    *why = *not_regular;
    return -1;
  }
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    *why = OpenError(errno);
    return -1;
  }
  // What was there when it was looked at may have been put in another's
  // place since.
  struct stat st {};
  if (fstat(fd, &st) != 0 || NotRegular(st)) {
    *why = NotRegular(st).value_or(std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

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

// The bytes go out as they are: the terminal and files take UTF-8.
struct StandardStreams::Streams {};
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

bool TextIsUtf8() { return true; }
std::string Utf8(const std::string &text) { return text; }

std::string CommandWord(const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t'\"\\$`*?;&|<>()") == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void InstallInterruptHandler(void (*on_interrupt)(Interrupt)) {
  g_on_interrupt = on_interrupt;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // A write that the signal interrupts goes on (a terminal held by Ctrl-S
  // keeps the program in one). Without SA_RESTART it fails with EINTR, and
  // stdio, under std::cout, drops all the output after it: the summary
  // and the clearing of the last line too. No other call of the host's
  // waits on something that may never come, so none is restarted for
  // ever: a user's file is opened without waiting (a FIFO, a device),
  // locks are tried, not waited for, and a child is looked at, not waited
  // on. The signal may come to any thread anyway, the library's too: the
  // host's loops see the flag, not an interrupted call.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnSent;
  sigaction(SIGUSR1, &action, nullptr);
}

bool InterruptSent() { return g_sent != 0; }

void EndNow(int status) { _exit(status); }

ProcessId ThisProcess() { return getpid(); }

uint64_t ProcessStartTime(ProcessId pid) {
  if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) != 0) return 0;
  // The state, then 19 more fields to the start time (field 22 of the whole
  // line), in clock ticks since boot; a zombie does not run.
  // Without /proc the process runs, its start unknown.
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.empty()) return 1;
  if (fields.size() < 20 || fields[0] == "Z") return 0;
  const uint64_t start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return start ? start : 1;
}

bool InterruptProcess(ProcessId pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGUSR1) == 0; }

bool WaitForProcessEnd(ProcessId pid, uint32_t ms) {
  // Another process's end, in real time: no clock of the session's.
  for (uint32_t waited = 0; ProcessStartTime(pid) != 0; waited += 50) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::filesystem::path RuntimeFolder() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime)
                                                        : std::filesystem::temp_directory_path();
  return dir / ("discrobot-" + std::to_string(getuid()));
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

std::optional<std::string> MakeOwnFolder(const std::filesystem::path &folder) {
  const std::string name = folder.string();
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + name + ": " + std::strerror(errno);
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) return "cannot use " + name + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return "cannot use " + name + ": it is not a folder";
  if (st.st_uid != getuid()) return "cannot use " + name + ": it is another user's";
  if ((st.st_mode & 077) != 0) return "cannot use " + name + ": others may use it too";
  return std::nullopt;
}

std::optional<std::string> WriteOwnFile(const std::filesystem::path &path, const std::string &text) {
  const std::string name = path.string();
  const std::string temporary = name + ".new-" + std::to_string(getpid());
  // O_EXCL: a file (or a link) planted under the temporary name is never
  // written through; one left by an earlier process of this id goes first.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
  const bool written = WriteAll(fd, text.data(), text.size());
  const int why = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    return "cannot write " + temporary + ": " + std::strerror(written ? errno : why);
  }
  if (rename(temporary.c_str(), name.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot write " + name + ": " + reason;
  }
  return std::nullopt;
}

std::optional<int64_t> FileAgeSeconds(const std::filesystem::path &path) {
  struct stat st {};
  if (lstat(path.string().c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(st.st_mtime);
}

int RunCommandLine(const std::string &command, const std::map<std::string, std::string> &environment) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return kNotStarted;
  // Looked at every 20 ms rather than waited for: with SA_RESTART a
  // blocking waitpid goes on through a signal, and the thread sanitizer
  // runs the handler only once the call returns, which would hold a second
  // Ctrl-C back until the command ends.
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return kNotStarted;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kNotStarted;
}

bool CommandCouldNotRun(int status) { return status == kNotStarted || status == 126 || status == 127; }

// The channel is a pipe; the parent holds the child's pid to reap it.
struct Background::State {
  bool child = false;
  pid_t pid = -1;
  int fd = -1;
  ~State() { CloseIfOpen(fd); }
};

Background::Background(std::unique_ptr<State> state) : state_(std::move(state)) {}
Background::Background(Background &&) noexcept = default;
Background &Background::operator=(Background &&) noexcept = default;
Background::~Background() = default;

// The fork shares the lock's open file, and flock's lock with it.
Background Background::Start(const FileLock *) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork");
  }
  auto state = std::make_unique<State>();
  if (pid == 0) {
    // Away from the terminal and its signals, on the null device.
    close(fds[0]);
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      close(null_fd);
    }
    state->child = true;
    state->fd = fds[1];
  } else {
    close(fds[1]);
    state->pid = pid;
    state->fd = fds[0];
  }
  return Background(std::move(state));
}

bool Background::child() const { return state_->child; }
ProcessId Background::pid() const { return state_->child ? ThisProcess() : state_->pid; }

bool Background::Tell(uint32_t value) {
  const bool told = state_->fd >= 0 && write(state_->fd, &value, sizeof value) == sizeof value;
  CloseIfOpen(state_->fd);
  return told;
}

bool Background::Hear(uint32_t *value) {
  ssize_t got;
  while ((got = read(state_->fd, value, sizeof *value)) < 0 && errno == EINTR) {
  }
  CloseIfOpen(state_->fd);
  return got == sizeof *value;
}

void Background::WaitForChild() {
  if (state_->pid <= 0) return;
  while (waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  state_->pid = -1;
}

std::filesystem::path FilePath(const std::string &name) { return name; }

std::optional<std::string> NotRegularFile(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  return NotRegular(st);
}

FileText ReadRegularFile(const std::string &path, uint64_t most) {
  FileText read;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return read;
  read.found = true;
  std::string why;
  const int fd = OpenRegular(path, O_RDONLY, 0, &why);
  if (fd < 0) {
    read.why = why;
    return read;
  }
  // At most one byte past the limit: a file that grows as it is read is
  // not read without end.
  read.too_large = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > most;
  char buffer[65536];
  while (!read.too_large && !read.why) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, most + 1 - read.text.size()));
    ssize_t got;
    while ((got = ::read(fd, buffer, room)) < 0 && errno == EINTR) {
    }
    if (got < 0) read.why = std::strerror(errno);
    if (got <= 0) break;
    read.text.append(buffer, static_cast<size_t>(got));
    read.too_large = read.text.size() > most;
  }
  close(fd);
  if (read.too_large || read.why) read.text.clear();
  return read;
}

std::optional<std::string> AppendToFile(const std::string &path, const std::string &text) {
  std::string why;
  const int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0666, &why);
  if (fd < 0) return why;
  const bool written = WriteAll(fd, text.data(), text.size());
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!written) return std::string(std::strerror(error));
  if (!closed) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::string DefaultStatePath() {
  const char *state = std::getenv("XDG_STATE_HOME");
  // The folder must be absolute to count; a relative one is ignored.
  if (state && state[0] == '/') return std::string(state) + "/discrobot/sim-state";
  const char *home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/discrobot/sim-state";
  return "";
}

std::optional<std::string> WriteWholeFileFrom(
    const std::string &path, const std::function<std::optional<std::string>(const FilePieces &write)> &produce) {
  const std::string temporary = path + ".tmp";
  if (const std::optional<std::string> why = NotRegularFile(path)) return "cannot write " + path + ": " + *why;
  // A temporary file of a command that was killed is taken away; only then
  // is one made, where nothing else can be by then (O_EXCL): a link planted
  // in its place meanwhile fails the open instead of being written through.
  if (const std::optional<std::string> why = NotRegularFile(temporary))
    return "cannot write " + temporary + ": " + *why;
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return "cannot write " + temporary + ": " + std::strerror(errno);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temporary + ": " + OpenError(errno);
  int write_error = 0;
  const std::optional<std::string> unmade = produce([&](const char *data, size_t size) {
    if (WriteAll(fd, data, size)) return true;
    write_error = errno;
    return false;
  });
  if (unmade || write_error) {
    close(fd);
    unlink(temporary.c_str());
    if (write_error) return "cannot write " + temporary + ": " + std::strerror(write_error);
    return unmade;
  }
  // On the disc before it takes the old file's place, where a regular file
  // (or none) must still be.
  const bool synced = fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (const std::optional<std::string> why = NotRegularFile(path)) {
    unlink(temporary.c_str());
    return "cannot write " + path + ": " + *why;
  }
  if (!synced || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot write " + path + ": " + why;
  }
  return std::nullopt;
}

struct FileLock::State {
  int fd = -1;
  ~State() { CloseIfOpen(fd); }  // lets go of the lock
};

FileLock::FileLock() : state_(std::make_unique<State>()) {}
FileLock::~FileLock() = default;

bool FileLock::Take(const std::string &path) {
  // Not handed on to the programs the host runs (--record-cmd).
  std::string reason;
  const int fd = OpenRegular(path, O_RDWR | O_CREAT, 0600, &reason);
  if (fd < 0) throw std::runtime_error(reason);
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_nlink > 1) {
    close(fd);
    throw std::runtime_error("it is a hard link: the file has another name too");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    close(fd);
    if (why == EWOULDBLOCK) return false;
    throw std::runtime_error(std::strerror(why));
  }
  state_->fd = fd;
  return true;
}

bool FileLock::held() const { return state_->fd >= 0; }

void FileLock::Note(const std::string &text) const {
  // Written over the old note, then cut to its length: a reader beside
  // never finds the file empty.
  if (state_->fd < 0) return;
  if (pwrite(state_->fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
  const int cut = ftruncate(state_->fd, static_cast<off_t>(text.size()));
  (void)cut;
}

int OpenOutputFile(const std::string &path) {
  std::string why;
  // Emptied once it is known to be a regular file: O_TRUNC would empty
  // whatever the open found.
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT, 0666, &why);
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

void PauseInHandler() {
  const timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

void MoveRecorderTray(const std::string &drive, bool close) {
#if defined(__linux__)
  if (drive.empty()) return;
  const int fd = open(drive.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return;
  ioctl(fd, close ? CDROMCLOSETRAY : CDROMEJECT, 0);
  ::close(fd);
#else
  (void)drive;
  (void)close;
#endif
}

}  // namespace cli::platform
