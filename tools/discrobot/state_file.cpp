#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "codes.h"

namespace cli {

std::string StateFile::DefaultPath() {
  const char *state = std::getenv("XDG_STATE_HOME");
  // The folder must be absolute to count; a relative one is ignored.
  if (state && state[0] == '/') return std::string(state) + "/discrobot/sim-state";
  const char *home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/discrobot/sim-state";
  return "";
}

StateFile::~StateFile() {
  if (lock_fd_ >= 0) close(lock_fd_);  // lets go of the lock
}

bool StateFile::Lock() {
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  std::error_code error;
  if (make_folder_ && !folder.empty()) std::filesystem::create_directories(folder, error);
  if (error)
    throw Failure(kExitSetup, "cannot make the folder " + folder.string() + " for the simulated robots' state: " +
                                  error.message());
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    throw Failure(kExitSetup, "cannot keep the simulated robots in " + path_ + ": there is no folder " +
                                  folder.string());
  // Not handed on to the programs the command runs (--record-cmd): only a
  // discrobot process holds the lock.
  const int fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw Failure(kExitSetup, "cannot use the lock file " + lock_path() + ": " + std::strerror(errno));
  // Another command's run may be long: it is not waited for.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    close(fd);
    if (why == EWOULDBLOCK) return false;
    throw Failure(kExitSetup, "cannot lock " + lock_path() + ": " + std::strerror(why));
  }
  lock_fd_ = fd;
  NoteHolder();
  return true;
}

void StateFile::NoteHolder() const {
  if (lock_fd_ < 0) return;
  // Only the message of a command that finds the state in use needs it.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_fd_, 0) != 0) return;
  const ssize_t written = pwrite(lock_fd_, pid.data(), pid.size(), 0);
  (void)written;
}

long StateFile::Holder() const {
  std::ifstream file(lock_path());
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return 0;
  return pid;
}

std::optional<std::string> StateFile::Read() const {
  std::error_code error;
  if (!std::filesystem::exists(path_, error) && !error) return std::nullopt;
  std::ifstream file(path_, std::ios::binary);
  if (!file) throw Failure(kExitSetup, "cannot read the simulated robots' state " + path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::string> StateFile::Write(const std::string &text) const {
  const std::string temporary = path_ + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      close(fd);
      unlink(temporary.c_str());
      return "cannot write " + temporary + ": " + why;
    }
    done += static_cast<size_t>(n);
  }
  // On the disc before it takes the old state's place.
  const bool synced = fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!synced || !closed || rename(temporary.c_str(), path_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot write " + path_ + ": " + why;
  }
  return std::nullopt;
}

}  // namespace cli
