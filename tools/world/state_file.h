// The simulated robots kept between commands: a state file per user (or the
// one --sim-state names), used by one command at a time. A lock file beside
// it says which: the command that holds it reads the state at its start and
// writes it at its end, whole, through a temporary file, so that a reader
// finds the old state or the new one and never a piece of either.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace cli {

// What the command that holds the state notes in the lock file for the
// commands beside it: its process, its command line, the last step after
// which it wrote the state, and how many times it has written it so far.
struct HolderNote {
  long process = 0;  // 0: not known
  uint64_t started = 0;  // when that process began (platform::ProcessStartTime)
  std::string command;
  std::string last_step;  // empty: none yet (the state is as it found it)
  uint64_t saves = 0;
  bool operator==(const HolderNote &) const = default;
};

// Whether the process of a note still runs (and is the same process).
bool HolderRuns(const HolderNote &note);

class StateFile {
 public:
  // $XDG_STATE_HOME/discrobot/sim-state, else ~/.local/state/discrobot/sim-state
  // (%LOCALAPPDATA%\discrobot\sim-state on Windows); empty when no such
  // folder is known.
  static std::string DefaultPath();

  // make_folder: the folder is made when it is not there yet (the default
  // one); a file the user names must be in a folder that is.
  StateFile(std::string path, bool make_folder) : path_(std::move(path)), make_folder_(make_folder) {}
  ~StateFile() = default;  // lets go of the lock
  StateFile(const StateFile &) = delete;
  StateFile &operator=(const StateFile &) = delete;

  // Takes the lock for this command (making the folder if so made) and
  // notes this process as its holder. False when another command holds it;
  // a Failure when the lock file cannot be made, or when the file, its lock
  // or its temporary file is there as anything but a regular file (a
  // symbolic link, a device, a FIFO, a folder): nothing is made then.
  bool Lock();
  bool locked() const { return lock_.held(); }
  // The process that holds the lock, as it noted itself (0: unknown).
  long Holder() const;
  // A process that takes the run over (a background job) notes itself.
  void NoteHolder() const;
  // The holder's note in full (its process is this one).
  void NoteHolder(const HolderNote &note) const;
  // The note of the command that holds the lock, as it last wrote it.
  HolderNote ReadHolder() const;
  // The holder lets go: the note is emptied.
  void ClearHolder() const;

  // The file's text; none when there is no file yet. A Failure when it
  // cannot be read, or holds more than a state may (kStateMostBytes).
  std::optional<std::string> Read() const;
  // Writes text in place of the file; the reason when it cannot.
  std::optional<std::string> Write(const std::string &text) const;
  // The same from a text made as it is written (platform::WriteWholeFileFrom).
  std::optional<std::string> WriteFrom(
      const std::function<std::optional<std::string>(const platform::FilePieces &write)> &produce) const;

  const std::string &path() const { return path_; }
  std::string lock_path() const { return path_ + ".lock"; }
  std::string temporary_path() const { return path_ + ".tmp"; }
  // The lock, for the background job it is handed to.
  const platform::FileLock &lock() const { return lock_; }

 private:
  std::string path_;
  bool make_folder_;
  platform::FileLock lock_;
};

}  // namespace cli
