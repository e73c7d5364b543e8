#include "world/state_file.h"

#include <cstdlib>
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

// The process id alone on the first line (what Holder reads), then a
// line a member: the note is read by commands of other versions too.
void StateFile::NoteHolder(const HolderNote &note) const {
  auto one_line = [](std::string text) {
    for (char &c : text)
      if (c == '\n' || c == '\r') c = ' ';
    return text;
  };
  const platform::ProcessId self = platform::ThisProcess();
  lock_.Note(std::to_string(self) + "\nstarted " + std::to_string(platform::ProcessStartTime(self)) + "\ncommand " +
             one_line(note.command) + "\nstep " + one_line(note.last_step) + "\nsaves " +
             std::to_string(note.saves) + "\n");
}

void StateFile::ClearHolder() const { lock_.Note(""); }

bool HolderRuns(const HolderNote &note) {
  if (note.process <= 0) return false;
  const uint64_t started = platform::ProcessStartTime(note.process);
  return started != 0 && (note.started == 0 || note.started == started);
}

HolderNote StateFile::ReadHolder() const {
  HolderNote note;
  const std::optional<std::string> text = platform::ReadOwnFile(platform::FilePath(lock_path()), 64 * 1024);
  if (!text) return note;
  std::istringstream lines(*text);
  std::string line;
  if (!std::getline(lines, line)) return note;
  char *end = nullptr;
  const long pid = std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str() || pid <= 0) return note;
  note.process = pid;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "started") note.started = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "command") note.command = value;
    if (key == "step") note.last_step = value;
    if (key == "saves") note.saves = std::strtoull(value.c_str(), nullptr, 10);
  }
  return note;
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
