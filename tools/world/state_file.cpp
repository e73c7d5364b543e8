#include "world/state_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "words/codes.h"

namespace cli {

std::string StateFile::DefaultPath() { return platform::DefaultStatePath(); }

bool StateFile::Lock() {
  const std::filesystem::path folder = platform::FilePath(path_).parent_path();
  std::error_code error;
  if (make_folder_ && !folder.empty()) std::filesystem::create_directories(folder, error);
  if (error)
    throw Failure(kExitSetup, "cannot make the folder " + folder.string() + " for the simulated robots' state: " +
                                  error.message());
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    throw Failure(kExitSetup, "cannot keep the simulated robots in " + path_ + ": there is no folder " +
                                  folder.string());
  // Another command's run may be long: it is not waited for.
  try {
    if (!lock_.Take(lock_path())) return false;
  } catch (const std::runtime_error &e) {
    throw Failure(kExitSetup, "cannot use the lock file " + lock_path() + ": " + e.what());
  }
  NoteHolder();
  return true;
}

void StateFile::NoteHolder() const {
  // Only the message of a command that finds the state in use needs it.
  lock_.Note(std::to_string(platform::ThisProcess()) + "\n");
}

long StateFile::Holder() const {
  std::ifstream file(lock_path());
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return 0;
  return pid;
}

std::optional<std::string> StateFile::Read() const {
  std::error_code error;
  if (!std::filesystem::exists(platform::FilePath(path_), error) && !error) return std::nullopt;
  std::ifstream file(path_, std::ios::binary);
  if (!file) throw Failure(kExitSetup, "cannot read the simulated robots' state " + path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::string> StateFile::Write(const std::string &text) const {
  return platform::WriteWholeFile(path_, text);
}

std::optional<std::string> StateFile::WriteFrom(
    const std::function<std::optional<std::string>(const platform::FilePieces &write)> &produce) const {
  return platform::WriteWholeFileFrom(path_, produce);
}

}  // namespace cli
