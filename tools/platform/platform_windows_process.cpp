// The host's machine on Windows: processes, the command interpreter and the
// background job, and the recorder's tray.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winioctl.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace cli::platform {
namespace {

bool KnownPid(ProcessId pid) { return pid > 0 && pid <= static_cast<ProcessId>(MAXDWORD); }

// This process's environment with these variables set, as CreateProcessW
// takes it: sorted by name, letter case ignored, as Windows keeps it.
std::wstring EnvironmentWith(const std::map<std::wstring, std::wstring> &set) {
  auto name_of = [](const std::wstring &entry) {
    // A name may begin with '=' (the current folder of each drive).
    return entry.substr(0, entry.find(L'=', 1));
  };
  auto same = [](const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
  };
  std::vector<std::wstring> entries;
  if (wchar_t *strings = GetEnvironmentStringsW()) {
    for (const wchar_t *entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto &variable) {
        return same(name_of(text), variable.first) == CSTR_EQUAL;
      });
      if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto &[name, value] : set) entries.push_back(name + L'=' + value);
  std::sort(entries.begin(), entries.end(), [&](const std::wstring &a, const std::wstring &b) {
    return same(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring &entry : entries) block += entry + L'\0';
  return block + L'\0';
}

// A copy of a handle that a child may inherit; null for none.
Handle Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return Own(copy);
}

Handle NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return Own(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                         nullptr));
}

// The one list of handles a child inherits: nothing else this process holds
// leaks into it (a caller's pipe kept open by a job that runs on, say).
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(uint64_t) + 1);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles &) = delete;
  InheritedHandles &operator=(const InheritedHandles &) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<uint64_t> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Spawned {
  Handle process;
  DWORD pid = 0;
};

// Starts a program with its standard handles (inheritable, all three given)
// and no other handle of ours but those in `also`; a null process on failure.
Spawned Spawn(const std::wstring &program, std::wstring command_line, HANDLE in, HANDLE out, HANDLE err,
              const std::vector<HANDLE> &also, DWORD flags, std::wstring environment) {
  std::vector<HANDLE> handles = {in, out, err};
  handles.insert(handles.end(), also.begin(), also.end());
  const InheritedHandles inherited(handles);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inherited.list() ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = inherited.list();
  if (inherited.list()) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  auto start = [&](DWORD with) {
    return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          with | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup.StartupInfo,
                          &info) != 0;
  };
  // A job object that does not let its processes leave keeps this one in.
  const DWORD staying = flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
  bool started = start(flags) || (staying != flags && start(staying));
  // Windows 7 takes no console handle in the list: every inheritable handle
  // goes, as before the list.
  if (!started && inherited.list() && GetLastError() == ERROR_INVALID_PARAMETER) {
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    started = start(staying & ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT));
  }
  if (!started) return {};
  CloseHandle(info.hThread);
  return {Own(info.hProcess), info.dwProcessId};
}

std::wstring Number(HANDLE handle) { return std::to_wstring(reinterpret_cast<uintptr_t>(handle)); }

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Name the background child's channel and the lock it is handed to it:
// the handles' numbers.
constexpr wchar_t kChannelVariable[] = L"DISCROBOT_BACKGROUND_CHANNEL";
constexpr wchar_t kLockVariable[] = L"DISCROBOT_BACKGROUND_LOCK";

// A handle this process was started with, named by a variable (which then
// goes, so that none of the programs it starts sees it); null for none.
HANDLE Handed(const wchar_t *variable, DWORD type) {
  const std::wstring named = Variable(variable);
  SetEnvironmentVariableW(variable, nullptr);
  if (named.empty()) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(named.c_str(), nullptr, 10)));
  if (GetFileType(handle) != type) return nullptr;
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return handle;
}

// Whether two handles are of one file: the same volume and file number.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

// ---- Processes ---------------------------------------------------------------------

ProcessId ThisProcess() { return GetCurrentProcessId(); }

uint64_t ProcessStartTime(ProcessId pid) {
  if (!KnownPid(pid)) return 0;
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 1;
  const uint64_t start = uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
  return start ? start : 1;
}

bool InterruptProcess(ProcessId pid) {
  if (!KnownPid(pid)) return false;
  const Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, InterruptEventName(pid).c_str()));
  return event && SetEvent(event.get());
}

bool WaitForProcessEnd(ProcessId pid, uint32_t ms) {
  if (!KnownPid(pid)) return true;
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process || WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0;
}

// The user's own temporary folder: Windows keeps none for a session alone.
std::filesystem::path RuntimeFolder() { return std::filesystem::temp_directory_path() / "discrobot"; }

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

std::optional<std::string> MakeOwnFolder(const std::filesystem::path &folder) {
  const std::wstring name = folder.wstring();
  const std::string shown = AnsiOf(name);
  if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return "cannot make " + shown + ": " + SystemError(GetLastError());
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot use " + shown + ": " + SystemError(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return "cannot use " + shown + ": it is not a folder";
  return std::nullopt;
}

std::optional<std::string> WriteOwnFile(const std::filesystem::path &path, const std::string &text) {
  const std::wstring name = path.wstring();
  const std::wstring temporary = name + L".new-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(temporary.c_str());
  bool written = false;
  {
    // CREATE_NEW: a file (or a link) planted under the temporary name is
    // never written through.
    const Handle file(Own(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!file) return "cannot write " + AnsiOf(temporary) + ": " + SystemError(GetLastError());
    written = WriteAllTo(file.get(), text.data(), text.size());
  }
  if (!written || !MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const std::string why = SystemError(GetLastError());
    DeleteFileW(temporary.c_str());
    return "cannot write " + AnsiOf(name) + ": " + why;
  }
  return std::nullopt;
}

std::optional<int64_t> FileAgeSeconds(const std::filesystem::path &path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME &t) { return int64_t(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime); };
  // In units of 100 ns.
  return (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
}

int RunCommandLine(const std::string &command, const std::map<std::string, std::string> &environment) {
  std::wstring interpreter = Variable(L"ComSpec");
  if (interpreter.empty()) interpreter = L"cmd.exe";
  // /d: no AutoRun commands of the user's; /s /c "...": the command as it
  // is, between the outer quotes.
  const std::wstring line = L"\"" + interpreter + L"\" /d /s /c \"" + Wide(command) + L"\"";
  std::map<std::wstring, std::wstring> variables;
  for (const auto &[name, value] : environment) variables[Wide(name)] = Wide(value);
  Handle in = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
  if (!in) in = NullDevice(GENERIC_READ);
  Handle out = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  Handle err = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  if (!out || !err) {
    out = NullDevice(GENERIC_WRITE);
    err = NullDevice(GENERIC_WRITE);
  }
  if (!in || !out || !err) return kNotStarted;
  std::cout.flush();
  std::cerr.flush();
  const Spawned child = Spawn(interpreter, line, in.get(), out.get(), err.get(), {}, 0, EnvironmentWith(variables));
  if (!child.process) return kNotStarted;
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(child.process.get(), &status)) return kNotStarted;
  return static_cast<int>(status);
}

// cmd answers 9009 for a command it does not know; a program started from
// sh's habits may give 126 and 127.
bool CommandCouldNotRun(int status) {
  return status == kNotStarted || status == 126 || status == 127 || status == 9009;
}

// ---- Background --------------------------------------------------------------------

struct FileLock::State {
  Handle file;  // open, with no other process let write it
};

struct Background::State {
  bool child = false;
  Handle channel;  // the pipe: its write end in the child, its read end in the parent
  Handle process;  // the child, in the parent
  DWORD pid = 0;
};

Background::Background(std::unique_ptr<State> state) : state_(std::move(state)) {}
Background::Background(Background &&) noexcept = default;
Background &Background::operator=(Background &&) noexcept = default;
Background::~Background() = default;

Background Background::Start(const FileLock *hand_over) {
  auto state = std::make_unique<State>();
  // This program started by a parent's Start, which named the channel.
  if (HANDLE channel = Handed(kChannelVariable, FILE_TYPE_PIPE)) {
    state->child = true;
    state->channel = Own(channel);
    return Background(std::move(state));
  }

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("CreatePipe");
  state->channel = Own(read_end);
  const Handle child_end = Own(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const Handle null_in = NullDevice(GENERIC_READ), null_out = NullDevice(GENERIC_WRITE),
               null_err = NullDevice(GENERIC_WRITE);
  if (!null_in || !null_out || !null_err) throw std::runtime_error("the null device");
  const std::wstring program = ThisProgram();
  if (program.empty()) throw std::runtime_error("GetModuleFileName");
  std::map<std::wstring, std::wstring> named = {{kChannelVariable, Number(write_end)}};
  std::vector<HANDLE> handed = {write_end};
  // The lock's file stays open in the child, and locked with it.
  const Handle lock = hand_over && hand_over->held() ? Inheritable(hand_over->state_->file.get()) : nullptr;
  if (lock) {
    named[kLockVariable] = Number(lock.get());
    handed.push_back(lock.get());
  }
  std::cout.flush();
  std::cerr.flush();
  // No console: the job is not the terminal's, and its Ctrl-C does not
  // reach it (discrobot cancel does).
  Spawned child = Spawn(program, GetCommandLineW(), null_in.get(), null_out.get(), null_err.get(), handed,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB,
                        EnvironmentWith(named));
  if (!child.process) throw std::runtime_error("CreateProcess");
  state->process = std::move(child.process);
  state->pid = child.pid;
  return Background(std::move(state));
}

bool Background::child() const { return state_->child; }
ProcessId Background::pid() const { return state_->child ? ThisProcess() : state_->pid; }

bool Background::Tell(uint32_t value) {
  DWORD written = 0;
  const bool told = state_->channel && WriteFile(state_->channel.get(), &value, sizeof value, &written, nullptr) &&
                    written == sizeof value;
  state_->channel.reset();
  return told;
}

bool Background::Hear(uint32_t *value) {
  auto *bytes = reinterpret_cast<char *>(value);
  DWORD total = 0;
  while (state_->channel && total < sizeof *value) {
    DWORD got = 0;
    if (!ReadFile(state_->channel.get(), bytes + total, sizeof *value - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  state_->channel.reset();
  return total == sizeof *value;
}

void Background::WaitForChild() {
  if (state_->process) WaitForSingleObject(state_->process.get(), INFINITE);
  state_->process.reset();
}

// ---- The lock ---------------------------------------------------------------------

FileLock::FileLock() : state_(std::make_unique<State>()) {}
FileLock::~FileLock() = default;

bool FileLock::Take(const std::string &path) {
  const std::wstring name = WidePath(path);
  // The lock a parent handed this background job: the same file's.
  static Handle handed(Handed(kLockVariable, FILE_TYPE_DISK));
  if (handed) {
    const Handle same(Own(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr)));
    if (same && SameFile(same.get(), handed.get())) {
      state_->file = std::move(handed);
      return true;
    }
  }
  // Others may read who holds it, and no other may write it: the lock is
  // the open file, which a background child's inherited handle keeps open.
  std::string why;
  DWORD error = 0;
  Handle file = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, &why, &error);
  if (!file) {
    if (error == ERROR_SHARING_VIOLATION) return false;
    throw std::runtime_error(why);
  }
  // The holder's note would be written over the file's other names too.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1)
    throw std::runtime_error("it is a hard link: the file has another name too");
  state_->file = std::move(file);
  return true;
}

bool FileLock::held() const { return state_->file != nullptr; }

void FileLock::Note(const std::string &text) const {
  const HANDLE file = state_->file.get();
  if (!file || SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  if (WriteAllTo(file, text.data(), text.size())) SetEndOfFile(file);
}

void PauseInHandler() { Sleep(1); }

// ---- The recorder --------------------------------------------------------------------

void MoveRecorderTray(const std::string &drive, bool close) {
  if (drive.empty()) return;
  // A drive letter, with or without its colon and backslash, names the
  // volume's device; anything else is taken as a device path (\\.\CdRom0).
  std::wstring device = Wide(drive);
  const bool letter = std::iswalpha(device[0]) &&
                      (device.size() == 1 || (device[1] == L':' && (device.size() == 2 ||
                                                                    (device.size() == 3 && device[2] == L'\\'))));
  if (letter) device = std::wstring(L"\\\\.\\") + device[0] + L':';
  const Handle recorder(Own(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr)));
  if (!recorder) return;
  DWORD returned = 0;
  DeviceIoControl(recorder.get(), close ? IOCTL_STORAGE_LOAD_MEDIA : IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr,
                  0, &returned, nullptr);
}

}  // namespace cli::platform
