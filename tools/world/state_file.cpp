/*
 * Keeps a state text on disk for one command at a time, and uses the text of the lock file beside
 * it to tell other commands who holds it. A command that means to write calls Lock first, which
 * checks the folder and the paths, takes the lock and notes this process. ReadHolder parses what
 * the two NoteHolder forms write, so the layout must change on both sides together. Read and the
 * two writes do not look at the lock themselves: holding it before writing is up to the caller.
 */
#include "world/state_file.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "words/codes.h"
#include "world/user_json.h"

namespace cli {

std::string StateFile::DefaultPath() { return platform::DefaultStatePath(); }

bool StateFile::Lock() {
  const std::filesystem::path folder = platform::FilePath(path_).parent_path();
  std::error_code error;
  if (make_folder_ && !folder.empty()) std::filesystem::create_directories(folder, error);
  if (error)
    throw Failure(kExitSetup, "cannot make the folder " + folder.string() + " for the simulated robots' state: " +
                                  error.message());
  // A bare file name has an empty parent path, so neither folder step applies to it.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error))
    throw Failure(kExitSetup, "cannot keep the simulated robots in " + path_ + ": there is no folder " +
                                  folder.string());
  // The files beside it are looked at before anything is made: a link or a
  // device in the place of one is refused, and nothing is written.
  if (const std::optional<std::string> why = platform::NotRegularFile(path_))
    throw Failure(kExitSetup, "cannot keep the simulated robots in " + path_ + ": " + *why +
                                  "; a state file must be a regular file");
  if (const std::optional<std::string> why = platform::NotRegularFile(temporary_path()))
    throw Failure(kExitSetup, "cannot keep the simulated robots in " + path_ + ": " + temporary_path() +
                                  ", where its new state is written first: " + *why);
  // Another command's run may be long: it is not waited for.
  try {
    // False means that another command has the lock; an exception means the lock file itself could
    // not be used, and becomes a setup Failure.
    if (!lock_.Take(lock_path())) return false;
  } catch (const std::runtime_error &e) {
    throw Failure(kExitSetup, "cannot use the lock file " + lock_path() + ": " + e.what());
  }
  // Noted only once the lock is held, so a command that was refused leaves the holder's note as it
  // is.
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
  // A line break inside a value would start a line that ReadHolder takes for another key: a step
  // "a\nsaves 9" is written as "a saves 9".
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

// The start time goes with the process id because a system can give an ended process's id to a new
// one.
bool HolderRuns(const HolderNote &note) { return platform::ProcessRuns(note.process, note.started); }

HolderNote StateFile::ReadHolder() const {
  HolderNote note;
  // A note that cannot be read, or is over 64 KiB, gives process 0 rather than a Failure.
  const platform::FileText read = platform::ReadRegularFile(lock_path(), 64 * 1024);
  if (!read.found || read.why || read.too_large) return note;
  std::istringstream lines(read.text);
  std::string line;
  if (!std::getline(lines, line)) return note;
  char *end = nullptr;
  const long pid = std::strtol(line.c_str(), &end, 10);
  // No digits, or an id that is not positive, counts as no holder known; an emptied note already
  // returned above.
  if (end == line.c_str() || pid <= 0) return note;
  note.process = pid;
  while (std::getline(lines, line)) {
    // Only the first space splits, so "command run a b" keeps "run a b" whole. Unknown keys are
    // passed over.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "started") note.started = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "command") note.command = value;
    if (key == "step") note.last_step = value;
    if (key == "saves") note.saves = std::strtoull(value.c_str(), nullptr, 10);
  }
  return note;
}

long StateFile::Holder() const { return ReadHolder().process; }

std::optional<std::string> StateFile::Read() const {
  const platform::FileText file = platform::ReadRegularFile(path_, kStateMostBytes);
  // A missing file is no error: the caller gets none and can tell it from an empty text.
  if (!file.found) return std::nullopt;
  if (file.why) throw Failure(kExitSetup, "cannot read the simulated robots' state " + path_ + ": " + *file.why);
  if (file.too_large)
    throw Failure(kExitSetup, "the simulated robots' state " + path_ + " cannot be used: it holds more than " +
                                  MiB(kStateMostBytes) + ", the most a state file may; --sim-reset starts afresh "
                                  "from the scenario");
  return file.text;
}

std::optional<std::string> StateFile::Write(const std::string &text) const {
  return platform::WriteWholeFile(path_, text);
}

std::optional<std::string> StateFile::WriteFrom(
    const std::function<std::optional<std::string>(const platform::FilePieces &write)> &produce) const {
  return platform::WriteWholeFileFrom(path_, produce);
}

}  // namespace cli
