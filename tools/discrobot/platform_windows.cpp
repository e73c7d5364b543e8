// The host's machine on Windows, on the Win32 calls: the console, Ctrl-C,
// processes and the command interpreter, and the recorder's tray.
#include <windows.h>

#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "platform.h"

namespace cli::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The calls answer a failure with null or INVALID_HANDLE_VALUE.
Handle Own(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

HANDLE HandleOf(int fd) {
  if (fd < 0) return nullptr;
  const intptr_t handle = _get_osfhandle(fd);
  return handle == -1 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// ---- Text ------------------------------------------------------------------

std::wstring Widen(const std::string &text, UINT code_page) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring &text, UINT code_page) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

bool ValidUtf8(const char *text, size_t size) {
  return size == 0 ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(size), nullptr, 0) != 0;
}

// The code page a piece of the host's text is in: UTF-8 where the process
// runs on it or the text is UTF-8 (a scenario's names), else the ANSI one.
UINT CodePageOf(const std::string &text) {
  return GetACP() == CP_UTF8 || ValidUtf8(text.data(), text.size()) ? CP_UTF8 : CP_ACP;
}

std::wstring Wide(const std::string &text) { return Widen(text, CodePageOf(text)); }

// The bytes at the end of UTF-8 text that begin a character still to come.
size_t UnfinishedTail(const std::string &text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The console's own calls for what the host draws with besides text: each
// console takes them, where some take no control sequences (Windows before
// 10, Wine's).
void ClearFromCursor(HANDLE console, bool to_screen_end) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  const COORD at = info.dwCursorPosition;
  DWORD cells = static_cast<DWORD>(info.dwSize.X - at.X);
  if (to_screen_end) cells += static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y - at.Y - 1);
  DWORD done = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, at, &done);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, at, &done);
}

void CursorUp(HANDLE console, int rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  COORD at = info.dwCursorPosition;
  at.Y = static_cast<SHORT>(std::max(0, at.Y - rows));
  SetConsoleCursorPosition(console, at);
}

// std::cout or std::cerr on a Windows handle, past the C library (whose text
// mode would turn every \n into \r\n): a console is written in UTF-16, a
// file or pipe in UTF-8. The text goes out on each flush; a character cut
// by one waits for the rest.
class StreamBuffer : public std::streambuf {
 public:
  explicit StreamBuffer(HANDLE handle) : handle_(handle), console_(IsConsole(handle)) {}
  ~StreamBuffer() override { Send(); }
  StreamBuffer(const StreamBuffer &) = delete;
  StreamBuffer &operator=(const StreamBuffer &) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char *text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    return count;
  }
  int sync() override { return Send() ? 0 : -1; }

 private:
  bool Send() {
    if (pending_.empty()) return true;
    size_t keep = 0;
    const UINT code_page = CodePageOf(pending_.substr(0, pending_.size() - UnfinishedTail(pending_)));
    if (code_page == CP_UTF8) keep = UnfinishedTail(pending_);
    const std::string text = pending_.substr(0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    return console_ ? WriteConsole(Widen(text, code_page))
                    : WriteBytes(code_page == CP_UTF8 ? text : Narrow(Widen(text, code_page), CP_UTF8));
  }

  // Text with the host's control sequences in it: ESC [K clears to the end
  // of the line, ESC [J to the end of the screen, ESC [nA takes the cursor
  // n rows up (\r is the console's own).
  bool WriteConsole(const std::wstring &text) {
    for (size_t at = 0; at < text.size();) {
      const size_t escape = std::min(text.find(L'\x1b', at), text.size());
      if (!WriteConsoleText(text.data() + at, escape - at)) return false;
      if (escape == text.size()) break;
      size_t end = escape + 1;
      if (end < text.size() && text[end] == L'[') ++end;
      const size_t digits = end;
      while (end < text.size() && std::iswdigit(text[end])) ++end;
      if (end == text.size()) break;  // the host writes whole sequences
      const int count = end > digits ? std::stoi(text.substr(digits, end - digits)) : 1;
      if (text[end] == L'K') ClearFromCursor(handle_, false);
      if (text[end] == L'J') ClearFromCursor(handle_, true);
      if (text[end] == L'A') CursorUp(handle_, count);
      at = end + 1;
    }
    return true;
  }

  bool WriteConsoleText(const wchar_t *text, size_t size) {
    // Consoles of older Windows take a limited amount at a time.
    for (size_t at = 0; at < size;) {
      const DWORD count = static_cast<DWORD>(std::min<size_t>(size - at, 8192));
      DWORD written = 0;
      if (!WriteConsoleW(handle_, text + at, count, &written, nullptr) || written == 0) return false;
      at += written;
    }
    return true;
  }

  bool WriteBytes(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
      DWORD written = 0;
      const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
      if (!WriteFile(handle_, bytes.data() + at, count, &written, nullptr) || written == 0) return false;
      at += written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_;
  std::string pending_;
};

// ---- Interrupts and the line to clear -------------------------------------

std::atomic<HANDLE> g_line{nullptr};
std::atomic<void (*)()> g_on_interrupt{nullptr};
// Another process's interrupt (InterruptProcess): an event named after this
// process, which a process with no console (a background job) can be sent.
Handle g_interrupt_event;

std::wstring InterruptEventName(ProcessId pid) { return L"Local\\discrobot-interrupt-" + std::to_wstring(pid); }

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (void (*on_interrupt)() = g_on_interrupt.load()) on_interrupt();
  return TRUE;
}

// ---- Processes -------------------------------------------------------------

bool KnownPid(ProcessId pid) { return pid > 0 && pid <= static_cast<ProcessId>(MAXDWORD); }

std::wstring Variable(const wchar_t *name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// This process's environment with these variables set (names are matched
// in any letter case, as Windows does), as CreateProcessW takes it.
std::wstring EnvironmentWith(const std::map<std::wstring, std::wstring> &set) {
  auto same_name = [](const std::wstring &entry, const std::wstring &name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
  };
  std::wstring block;
  if (wchar_t *strings = GetEnvironmentStringsW()) {
    for (const wchar_t *entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      bool replaced = false;
      for (const auto &[name, value] : set) replaced = replaced || same_name(text, name);
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto &[name, value] : set) block += name + L'=' + value + L'\0';
  block += L'\0';
  return block;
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
  startup.StartupInfo.cb = sizeof startup;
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
  const bool started = start(flags) || ((flags & CREATE_BREAKAWAY_FROM_JOB) && start(flags & ~CREATE_BREAKAWAY_FROM_JOB));
  if (!started) return {};
  CloseHandle(info.hThread);
  return {Own(info.hProcess), info.dwProcessId};
}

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

// Names the background child's channel to it: the handle's number.
constexpr wchar_t kChannelVariable[] = L"DISCROBOT_BACKGROUND_CHANNEL";

}  // namespace

// ---- The terminal ------------------------------------------------------------

bool IsTerminal(int fd) { return IsConsole(HandleOf(fd)); }

// One less than the window is wide: a console wraps as soon as a character
// lands in its last column, and the line's end would then leave a blank
// row (terminals wrap on the character after).
int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return std::max(0, info.srWindow.Right - info.srWindow.Left);
}

void SetLineToClear(int fd) { g_line = fd < 0 ? nullptr : HandleOf(fd); }

void ClearLineNow() {
  const HANDLE handle = g_line.load();
  if (handle == nullptr) return;
  // Nothing to do if the writes fail: the process is ending.
  DWORD written = 0;
  if (IsConsole(handle)) {
    WriteConsoleW(handle, L"\r", 1, &written, nullptr);
    ClearFromCursor(handle, false);
  } else {
    WriteFile(handle, "\r\x1b[K", 4, &written, nullptr);
  }
}

struct StandardStreams::Streams {
  struct Redirected {
    std::ostream &stream;
    std::streambuf *before;
    std::unique_ptr<StreamBuffer> buffer;
  };
  std::vector<Redirected> redirected;
};

StandardStreams::StandardStreams() : streams_(std::make_unique<Streams>()) {
  const std::pair<std::ostream *, DWORD> kStreams[] = {{&std::cout, STD_OUTPUT_HANDLE},
                                                       {&std::cerr, STD_ERROR_HANDLE}};
  for (const auto &[stream, which] : kStreams) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    stream->flush();
    auto buffer = std::make_unique<StreamBuffer>(handle);
    std::streambuf *before = stream->rdbuf(buffer.get());
    streams_->redirected.push_back({*stream, before, std::move(buffer)});
  }
}

StandardStreams::~StandardStreams() {
  for (auto &redirected : streams_->redirected) {
    redirected.stream.flush();
    redirected.stream.rdbuf(redirected.before);
  }
}

bool TextIsUtf8() { return GetACP() == CP_UTF8; }

std::string Utf8(const std::string &text) {
  if (CodePageOf(text) == CP_UTF8) return text;
  return Narrow(Widen(text, CP_ACP), CP_UTF8);
}

std::string CommandWord(const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  // Backslashes are doubled only before a quote, and before the closing one.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// ---- Interrupts ----------------------------------------------------------------

void InstallInterruptHandler(void (*on_interrupt)()) {
  g_on_interrupt = on_interrupt;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  if (!g_interrupt_event)
    g_interrupt_event = Own(CreateEventW(nullptr, TRUE, FALSE, InterruptEventName(ThisProcess()).c_str()));
}

bool InterruptSent() {
  return g_interrupt_event && WaitForSingleObject(g_interrupt_event.get(), 0) == WAIT_OBJECT_0;
}

void EndNow(int status) {
  // At once: the library's threads are not to be waited for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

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

std::filesystem::path RuntimeFolder() {
  const std::wstring local = Variable(L"LOCALAPPDATA");
  const std::filesystem::path dir = local.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(local);
  return dir / "discrobot";
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

bool RunCommandLine(const std::string &command, const std::map<std::string, std::string> &environment) {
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
  if (!in || !out || !err) return false;
  std::cout.flush();
  std::cerr.flush();
  const Spawned child = Spawn(interpreter, line, in.get(), out.get(), err.get(), {}, 0, EnvironmentWith(variables));
  if (!child.process) return false;
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD status = 1;
  return GetExitCodeProcess(child.process.get(), &status) && status == 0;
}

// ---- Background --------------------------------------------------------------------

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

Background Background::Start() {
  auto state = std::make_unique<State>();
  // This program started by a parent's Start, which named the channel.
  const std::wstring named = Variable(kChannelVariable);
  SetEnvironmentVariableW(kChannelVariable, nullptr);
  if (!named.empty()) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(named.c_str(), nullptr, 10)));
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
      state->child = true;
      state->channel = Own(handle);
      return Background(std::move(state));
    }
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
  const std::wstring channel = std::to_wstring(reinterpret_cast<uintptr_t>(write_end));
  std::cout.flush();
  std::cerr.flush();
  // No console: the job is not the terminal's, and its Ctrl-C does not
  // reach it (discrobot cancel does).
  Spawned child = Spawn(program, GetCommandLineW(), null_in.get(), null_out.get(), null_err.get(), {write_end},
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB,
                        EnvironmentWith({{kChannelVariable, channel}}));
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
