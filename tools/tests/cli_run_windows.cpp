// The child processes of the tests on Windows: CreateProcess with pipes for
// the standard streams, and Ctrl-C through a console of the child's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <filesystem>

#include "cli_run.h"
#include "cli_run_windows.h"

namespace cli_test {

// Outside the anonymous namespace: Child::Process holds them, and the test
// files are compiled together.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

namespace {

// The tests' strings are UTF-8; one that is not (a test of bytes no
// Windows command line can carry) goes with replacement characters.
std::wstring Wide(const std::string &text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One argument as the program's C library splits its command line back.
std::wstring Quoted(const std::wstring &word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The test process's own Ctrl-C, which it sends to its children through
// their consoles, is not its own end.
BOOL WINAPI IgnoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

}  // namespace

// This process's environment with one variable set, as CreateProcessW
// takes it.
std::wstring EnvironmentWith(const std::wstring &name, const std::wstring &value) {
  std::vector<std::wstring> entries;
  if (wchar_t *strings = GetEnvironmentStringsW()) {
    for (const wchar_t *entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      if (_wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) != 0) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
  }
  entries.push_back(name + L"=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const std::wstring &entry : entries) block += entry + L'\0';
  return block + L'\0';
}

struct Child::Process {
  Handle process;
  DWORD pid = 0;
  Handle out, err;  // the read ends of the pipes
  std::string state_home;
  bool own_state_home = true;
};

Child::Child(const std::vector<std::string> &args, Start start) : process_(std::make_unique<Process>()) {
  process_->own_state_home = start.state_home.empty();
  process_->state_home = process_->own_state_home ? FreshStateHome() : start.state_home;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) return;
  process_->out.reset(out_read);
  const Handle out_end(out_write);
  if (!CreatePipe(&err_read, &err_write, &inherited, 0)) return;
  process_->err.reset(err_read);
  const Handle err_end(err_write);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   OPEN_EXISTING, 0, nullptr));

  std::wstring command_line = Quoted(Wide(Binary()));
  for (const std::string &arg : args) command_line += L" " + Quoted(Wide(arg));
  // At the end, where it changes nothing else the command line says.
  const bool chooses = std::any_of(args.begin(), args.end(), [](const std::string &arg) {
    return arg == "--sim" || arg.rfind("--sim=", 0) == 0 || arg == "--no-sim";
  });
  if (!chooses && !start.as_given) command_line += L" --sim \"\"";
  // Only the child's own ends of the pipes: a child that starts a job
  // which runs on must not hold the test's pipes open through this one.
  HANDLE handles[] = {null_in.get(), out_write, err_write};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<uint64_t> storage(size / sizeof(uint64_t) + 1);
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                            nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err_write;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                      (start.interruptible ? CREATE_NEW_CONSOLE : 0);
  const std::wstring program = Wide(Binary());
  std::wstring environment = EnvironmentWith(Wide(StateVariable()), Wide(process_->state_home));
  const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                      environment.data(), nullptr, &startup.StartupInfo, &info) != 0;
  DeleteProcThreadAttributeList(attributes);
  if (!started) {
    ADD_FAILURE() << "cannot start " << Binary() << ": error " << GetLastError();
    return;
  }
  CloseHandle(info.hThread);
  process_->process.reset(info.hProcess);
  process_->pid = info.dwProcessId;
}

Child::~Child() {
  if (process_->process) {
    TerminateProcess(process_->process.get(), 137);
    WaitForSingleObject(process_->process.get(), 10000);
  }
  std::error_code ignored;
  if (process_->own_state_home) std::filesystem::remove_all(process_->state_home, ignored);
}

int64_t Child::pid() const { return process_->pid; }

bool Child::Pump(int timeout_ms) {
  Handle *pipes[2] = {&process_->out, &process_->err};
  std::string *into[2] = {&ran_.out, &ran_.err};
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (;;) {
    bool read_some = false;
    for (int i = 0; i < 2; ++i) {
      if (!*pipes[i]) continue;
      DWORD available = 0;
      if (!PeekNamedPipe(pipes[i]->get(), nullptr, 0, nullptr, &available, nullptr)) {
        pipes[i]->reset();  // the child's end is closed
        continue;
      }
      if (available == 0) continue;
      char buffer[4096];
      DWORD got = 0;
      if (ReadFile(pipes[i]->get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) && got > 0) {
        into[i]->append(buffer, got);
        read_some = true;
      }
    }
    if (!process_->out && !process_->err) return false;
    if (read_some || GetTickCount64() >= end) return true;
    Sleep(2);
  }
}

// Ctrl-C in the child's console, which this process joins for the moment.
// One that has ended is told nothing: a second Ctrl-C after a first that
// ended it (and, the console's, its recording command) would go to the
// shell.
void Child::Interrupt() {
  auto ended = [&] { return !process_->process || WaitForSingleObject(process_->process.get(), 0) == WAIT_OBJECT_0; };
  if (ended()) return;
  static const bool ignoring = SetConsoleCtrlHandler(IgnoreCtrlC, TRUE) != 0;
  ASSERT_TRUE(ignoring);
  FreeConsole();
  if (!AttachConsole(process_->pid)) {
    const DWORD error = GetLastError();
    LeaveConsole();
    ASSERT_TRUE(ended()) << "the child has no console: error " << error;
    return;
  }
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  LeaveConsole();
}

void LeaveConsole() {
  FreeConsole();
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
}

// Whether the program has ended and its pipes hold nothing more. A program
// it started may hold the pipes open on: a recording command's cmd.exe
// lives on until its own command ends, where a POSIX shell would exec it.
bool Drained(HANDLE process, const Handle &out, const Handle &err) {
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  for (const Handle *pipe : {&out, &err}) {
    DWORD available = 0;
    if (*pipe && PeekNamedPipe(pipe->get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) return false;
  }
  return true;
}

Ran Child::Finish(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Pump(50) && !Drained(process_->process.get(), process_->out, process_->err)) {
    if (std::chrono::steady_clock::now() > end) {
      TerminateProcess(process_->process.get(), 137);
      ADD_FAILURE() << "discrobot did not end in time";
      break;
    }
  }
  if (!process_->process) return ran_;
  WaitForSingleObject(process_->process.get(), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process_->process.get(), &status);
  process_->process.reset();
  ran_.status = static_cast<int>(status);
  return ran_;
}

int64_t ThisProcess() { return GetCurrentProcessId(); }

std::string NewTempFolder(const std::string &prefix) {
  // Named after the process, and a number for the folders it makes.
  static int made = 0;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return std::filesystem::create_directories(folder, error) ? folder.string() : "";
}

bool ProcessEnded(int64_t pid) {
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

void SetVariable(const std::string &name, const char *value) {
  // The C library's copy, which getenv reads, and the system's, which
  // children get.
  _putenv((name + "=" + (value ? value : "")).c_str());
  SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(value).c_str() : nullptr);
}

std::string RuntimeVariable() { return "TMP"; }
std::string StateVariable() { return "LOCALAPPDATA"; }
std::string OnThisShell(const std::string &, const std::string &cmd) { return cmd; }

std::string ShellWord(const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  return "\"" + word + "\"";
}

}  // namespace cli_test
