// The host's machine on Windows, on the Win32 calls: the console and the
// standard streams, the host's text, Ctrl-C (platform_windows_process.cpp
// has the rest).
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace cli::platform {
namespace {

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
    return console_ ? ToConsole(Widen(text, code_page))
                    : ToFile(code_page == CP_UTF8 ? text : Narrow(Widen(text, code_page), CP_UTF8));
  }

  // Text with the host's control sequences in it: ESC [K clears to the end
  // of the line, ESC [J to the end of the screen, ESC [nA takes the cursor
  // n rows up (\r is the console's own).
  bool ToConsole(const std::wstring &text) {
    for (size_t at = 0; at < text.size();) {
      const size_t escape = std::min(text.find(L'\x1b', at), text.size());
      if (!WriteConsoleText(text.data() + at, escape - at)) return false;
      if (escape == text.size()) break;
      size_t end = escape + 1;
      if (end < text.size() && text[end] == L'[') ++end;
      const size_t digits = end;
      while (end < text.size() && std::iswdigit(text[end])) ++end;
      if (end == text.size()) break;  // the host writes whole sequences
      const long count = end > digits ? std::wcstol(text.c_str() + digits, nullptr, 10) : 1;
      if (text[end] == L'K') ClearFromCursor(handle_, false);
      if (text[end] == L'J') ClearFromCursor(handle_, true);
      if (text[end] == L'A') CursorUp(handle_, static_cast<int>(std::min(count, 10000L)));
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

  bool ToFile(const std::string &bytes) {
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
std::atomic<void (*)(Interrupt)> g_on_interrupt{nullptr};
// Another process's interrupt (InterruptProcess): an event named after this
// process, which a process with no console (a background job) can be sent.
Handle g_interrupt_event;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (void (*on_interrupt)(Interrupt) = g_on_interrupt.load())
    on_interrupt(event == CTRL_BREAK_EVENT ? Interrupt::kCtrlBreak : Interrupt::kCtrlC);
  return TRUE;
}

}  // namespace

// ---- What the Windows files share (platform_windows.h) ------------------------

Handle Own(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

std::wstring Wide(const std::string &text) { return Widen(text, CodePageOf(text)); }

std::wstring WidePath(const std::string &name) { return Widen(name, CP_ACP); }

std::string AnsiOf(const std::wstring &text) { return Narrow(text, CP_ACP); }

std::string SystemError(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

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

std::wstring InterruptEventName(ProcessId pid) { return L"Local\\discrobot-interrupt-" + std::to_wstring(pid); }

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

void InstallInterruptHandler(void (*on_interrupt)(Interrupt)) {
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


}  // namespace cli::platform
