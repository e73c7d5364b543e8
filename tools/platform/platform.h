// What the host needs of the machine beyond the standard library, behind
// functions of its own: one file per platform implements them
// (platform_posix.cpp, platform_windows.cpp). The rest of the host calls
// no system function of its own.
//
// Text: the host's strings are bytes in the process's code page, the one
// the library's spooler names come in. That is UTF-8 on POSIX systems, and
// on Windows wherever the program's manifest gets it (Windows 10 1903 and
// later); an older Windows keeps its ANSI code page, and what is shown or
// written as JSON is converted from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cli::platform {

// ---- The terminal --------------------------------------------------------

// Whether fd is a terminal, which takes the control sequences the host
// draws with (\r, ESC [K, ESC [nA, ESC [J). A Windows console is one: the
// text that StandardStreams writes to it has those carried out with the
// console's own calls, which every console takes.
bool IsTerminal(int fd);

// The width of the terminal on fd, in columns, read afresh on each call: the
// user may resize the window at any time. 0 when fd is no terminal or the
// terminal does not say.
int TerminalColumns(int fd);

// The terminal whose current line is cleared if the process must end at
// once (a second Ctrl-C), so that the shell's prompt starts a clean line;
// -1 for none.
void SetLineToClear(int fd);
// Clears that line and puts the cursor at its start. Safe in the interrupt
// handler (a signal handler, or on Windows the console's handler thread).
void ClearLineNow();

// The program's standard output and error for as long as the object lives
// (main holds one). On Windows a console is written in UTF-16, so that
// every name shows as it is whatever the console's code page, and a file
// or pipe gets UTF-8, each line ended by \n alone as on other systems.
// POSIX systems write the bytes as they are.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams &) = delete;
  StandardStreams &operator=(const StandardStreams &) = delete;

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

// Whether the host's text is UTF-8 as it is (see the top of this file).
bool TextIsUtf8();
// The host's text in UTF-8: as it is where TextIsUtf8, else converted
// from the process's code page unless it is valid UTF-8 already (a
// scenario's names are).
std::string Utf8(const std::string &text);

// ---- Interrupts ----------------------------------------------------------

// What asked the process to stop.
enum class Interrupt : int {
  kCtrlC = 1,     // SIGINT; on Windows the console's Ctrl-C
  kCtrlBreak,     // Windows: the console's Ctrl-Break
  kTerminate,     // SIGTERM (POSIX)
};

// Calls on_interrupt on each Ctrl-C, and on SIGTERM (POSIX) or Ctrl-Break
// (Windows), saying which; on_interrupt runs in a signal handler or another
// thread, and may only set a flag or end the process with EndNow. On
// Windows, another process's InterruptProcess arrives through
// InterruptSent instead.
void InstallInterruptHandler(void (*on_interrupt)(Interrupt));
// Whether another process has asked this one to stop as Ctrl-C would
// (InterruptProcess): kept apart from Ctrl-C, so that the process can say
// which stopped it. Once asked, always.
bool InterruptSent();
// Ends the process at once with this status, from the interrupt handler.
[[noreturn]] void EndNow(int status);

// A word of a command line as the platform's shell would take it back: in
// single quotes where sh would read it otherwise; on Windows in double
// quotes where it holds a space, a tab or a quote, as programs split their
// command lines.
std::string CommandWord(const std::string &word);

// ---- Processes -----------------------------------------------------------

using ProcessId = int64_t;

ProcessId ThisProcess();
// When the process began, in a unit of the system's own: with the process
// id it names one process, however the system reuses ids. 0 when no such
// process runs (or it has ended and waits to be reaped).
uint64_t ProcessStartTime(ProcessId pid);
// Whether the process runs and is the one that began at `started` (its
// ProcessStartTime; 0: any process of that number), so that a number the
// system has given again to another process is not taken for it.
inline bool ProcessRuns(ProcessId pid, uint64_t started) {
  if (pid <= 0) return false;
  const uint64_t now = ProcessStartTime(pid);
  return now != 0 && (started == 0 || started == now);
}
// Asks a discrobot process to stop as Ctrl-C does: it cancels its job
// through the library, and finds InterruptSent. On POSIX systems a SIGUSR1,
// which the interrupt handler takes; on Windows an event named after the
// process. False when it could not be told.
bool InterruptProcess(ProcessId pid);
// Waits, in real time, until the process has ended or ms have passed; true
// when it has ended.
bool WaitForProcessEnd(ProcessId pid, uint32_t ms);

// The folder of this user's files that last no longer than the session (a
// background job's process id): $XDG_RUNTIME_DIR/discrobot-UID, else the
// temporary folder's discrobot-UID; on Windows the user's temporary
// folder's discrobot (%TMP%, as GetTempPath finds it).
std::filesystem::path RuntimeFolder();

// The local date and time of a moment.
std::tm LocalTime(std::time_t when);

// Files of this user's own folder (the runtime folder), which other users
// may have tried to plant links or other files in (it may lie in the
// shared temporary folder): a link is never followed, and only regular
// files are read.
//
// Makes the folder (for this user alone) when it is not there, its parent
// being there; the reason when it cannot be used: it is a link or no
// folder, or (POSIX) another user's, or open to others.
std::optional<std::string> MakeOwnFolder(const std::filesystem::path &folder);
// Writes a text in place of a file of that folder, whole: into a new file
// beside it (never one already there, a link included), which then takes
// its place (a link there is replaced, not followed). The reason when it
// cannot.
std::optional<std::string> WriteOwnFile(const std::filesystem::path &path, const std::string &text);
// Seconds of real time since the file (a link itself, not its target) was
// last written, by the file's own time; none when there is no such file.
std::optional<int64_t> FileAgeSeconds(const std::filesystem::path &path);

// Runs a command line through the system's command interpreter (sh -c;
// cmd /c on Windows) with these variables added to the environment, its
// standard output sent to this process's standard error. Its exit status
// (128 + the signal's number for one a signal ended), or kNotStarted.
inline constexpr int kNotStarted = -1;
int RunCommandLine(const std::string &command, const std::map<std::string, std::string> &environment);
// Whether that status says the command could not be run at all: the
// interpreter found no such command or could not execute it (126 and 127
// from sh; 9009 from cmd as well), or it was not started.
bool CommandCouldNotRun(int status);

class FileLock;

// A process that carries a job on once this one has returned (--no-wait),
// with a channel on which it tells this process one number: how the job's
// start went. Start makes it: on POSIX systems a fork, which goes on from
// the call; on Windows this program started again on the same command
// line, detached, whose run comes to the same call and finds itself the
// child there. Either way the child runs with no terminal and its standard
// streams on the null device.
class Background {
 public:
  // Throws std::runtime_error, saying what failed, when no child can be made.
  // A lock held (the simulated robots') passes to the child, which holds it
  // once this process lets go: a fork shares it, a program started again
  // is handed it and takes it in its own FileLock::Take of the same file.
  static Background Start(const FileLock *hand_over = nullptr);
  Background(Background &&) noexcept;
  Background &operator=(Background &&) noexcept;
  ~Background();

  bool child() const;
  ProcessId pid() const;  // in the parent: the child's
  // In the child: tells the parent the number; then the channel is closed.
  bool Tell(uint32_t value);
  // In the parent: the child's number; false when it ended without one.
  bool Hear(uint32_t *value);
  // In the parent: waits for the child to end (and reaps it).
  void WaitForChild();

  struct State;

 private:
  explicit Background(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ---- Files ---------------------------------------------------------------

// A file name of the host's text as the standard library's paths take it
// (on Windows they would read a name's 8-bit bytes as Latin-1).
std::filesystem::path FilePath(const std::string &name);

// The files the host opens by a user's path (a scenario, the simulated
// robots' state and the files beside it, the log, the trace, the simulated
// registry's file) are regular files, or none yet of that name: the host
// never opens one through a symbolic link (on Windows a reparse point, such
// as a symbolic link or a junction), nor a folder, a device, a FIFO or a
// socket, and never waits in an open. A link planted in a file's place
// would have the host write where it points; a FIFO would hold the open
// for ever, and a device such as /dev/zero read without end.

// Why the file is none the host opens ("it is a symbolic link", "it is a
// folder", "it is not a regular file (a device, a FIFO or a socket)", or
// the system's reason when it cannot be looked at); none when it is a
// regular file or there is no file of that name.
std::optional<std::string> NotRegularFile(const std::string &path);

// A regular file read whole, when it holds at most `most` bytes.
struct FileText {
  bool found = false;              // a file of that name is there
  bool too_large = false;          // it holds more than `most` bytes, which were not read
  std::string text;                // its bytes, when they were read
  std::optional<std::string> why;  // why they could not be, as NotRegularFile says
};
FileText ReadRegularFile(const std::string &path, uint64_t most);

// Adds text at the end of a regular file, made when missing (an empty
// text only checks that it can be). The reason when it cannot.
std::optional<std::string> AppendToFile(const std::string &path, const std::string &text);

// The file that keeps this user's simulated robots between commands:
// $XDG_STATE_HOME/discrobot/sim-state (an absolute $XDG_STATE_HOME), else
// ~/.local/state/discrobot/sim-state; on Windows
// %LOCALAPPDATA%\discrobot\sim-state. Empty when no such folder is known.
std::string DefaultStatePath();

// Writes a text in place of the file, whole: into a temporary file beside
// it (FILE.tmp), on the disc, then in the old one's place, so that a reader
// finds the old text or the new and never a piece of either. The file and
// FILE.tmp must be regular files or none (a FILE.tmp left by a command
// that was killed is taken away first); anything else in either place is
// refused, and nothing is written. The text is made as it
// is written: produce hands write each piece, in order (write answers false
// when the disc does not take it, and produce then stops), and answers the
// reason why it could not make the text, which is then the answer here and
// no file is written. A text too big to hold in memory is never held. The
// reason when it cannot.
using FilePieces = std::function<bool(const char *data, size_t size)>;
std::optional<std::string> WriteWholeFileFrom(
    const std::string &path, const std::function<std::optional<std::string>(const FilePieces &write)> &produce);
// The same with a text already made.
inline std::optional<std::string> WriteWholeFile(const std::string &path, const std::string &text) {
  return WriteWholeFileFrom(path, [&text](const FilePieces &write) -> std::optional<std::string> {
    write(text.data(), text.size());
    return std::nullopt;
  });
}

// A lock file taken by one process at a time: flock on POSIX systems, a
// handle that lets no other process write the file on Windows. It is let
// go when the object ends, or with the process; a background child it is
// handed to (Background::Start) holds it on.
class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  // Takes the lock of the file, made when missing: false when another
  // process holds it. Throws std::runtime_error, with the reason, when the
  // file cannot be made or locked, or is no regular file of one name (a
  // hard link's other name would get the holder's note).
  bool Take(const std::string &path);
  bool held() const;
  // Puts text in place of the file's content (who holds it).
  void Note(const std::string &text) const;

  struct State;

 private:
  friend class Background;  // which hands the lock on
  std::unique_ptr<State> state_;
};

// A file that a writer of events in order and the interrupt handler both
// write to, as a descriptor: a regular file made or emptied, for writing,
// and not handed on to the programs the host starts; -1 when it cannot be
// opened or is none (NotRegularFile says why).
int OpenOutputFile(const std::string &path);
// Writes all of data, or false. Safe in the interrupt handler.
bool WriteAll(int fd, const char *data, size_t size);
void CloseFile(int fd);
// A pause of about a millisecond, in the interrupt handler.
void PauseInHandler();

// ---- The recorder --------------------------------------------------------

// Opens (close false) or closes the tray of the recorder named by --drive:
// a device file on Linux (/dev/sr0), a drive letter on Windows (E: or
// \\.\E:). Nothing happens where the drive cannot be opened or the system
// has no such call: the job goes on as the library would without a
// callback.
void MoveRecorderTray(const std::string &drive, bool close);

}  // namespace cli::platform
