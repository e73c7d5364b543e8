// discrobot.exe on Windows (Wine's, in CI): on a console, where what it
// shows is read back from the console's screen, and on the system's own
// spooler, with and without a queue of a robot's driver.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../discrobot/run.h"
#include "cli_run.h"
#include "discrobot/port.h"
#include "discrobot/sim.h"

namespace cli_test {
// Named: the test files are compiled together.
namespace windows {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::wstring Wide(const std::string &utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring &wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

// ---- The console --------------------------------------------------------------

// A console of this process's own, of a given width, on which the program
// runs as in an operator's command prompt; its screen is read back.
class Console {
 public:
  explicit Console(SHORT columns) {
    FreeConsole();
    if (!AllocConsole()) return;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    screen_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherited, OPEN_EXISTING, 0, nullptr));
    keys_.reset(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, OPEN_EXISTING, 0, nullptr));
    if (screen_.get() == INVALID_HANDLE_VALUE || keys_.get() == INVALID_HANDLE_VALUE) {
      screen_.release();
      keys_.release();
      return;
    }
    // The window first, then the buffer: a buffer narrower than the window
    // is refused.
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), 24};
    SetConsoleWindowInfo(screen_.get(), TRUE, &window);
    SetConsoleScreenBufferSize(screen_.get(), COORD{columns, 200});
    SetConsoleWindowInfo(screen_.get(), TRUE, &window);
  }
  ~Console() {
    screen_.reset();
    keys_.reset();
    FreeConsole();
  }
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  bool ready() const { return screen_ != nullptr; }
  int columns() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_.get(), &info);
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  // Runs discrobot with the console as its standard streams; its status.
  int Run(const std::vector<std::string> &args) {
    std::wstring line = L"\"" + Wide(Binary()) + L"\"";
    for (const std::string &arg : args) line += L" \"" + Wide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = keys_.get();
    startup.hStdOutput = screen_.get();
    startup.hStdError = screen_.get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(Wide(Binary()).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
      ADD_FAILURE() << "cannot start " << Binary() << ": " << GetLastError();
      return -1;
    }
    const Handle process(info.hProcess);
    CloseHandle(info.hThread);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 1);
      ADD_FAILURE() << "discrobot did not end in time";
    }
    DWORD status = 1;
    GetExitCodeProcess(process.get(), &status);
    return static_cast<int>(status);
  }

  // The rows from the top to the cursor's, without their trailing blanks.
  std::vector<std::string> Rows() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_.get(), &info);
    std::vector<std::string> rows;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
      std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(screen_.get(), cells.data(), info.dwSize.X, COORD{0, row}, &read);
      cells.resize(read);
      cells.erase(cells.find_last_not_of(L' ') + 1);
      rows.push_back(Utf8(cells));
    }
    return rows;
  }

 private:
  Handle screen_, keys_;
};

std::string Screen(const std::vector<std::string> &rows) {
  std::string text;
  for (const std::string &row : rows) text += row + "\n";
  return text;
}

// What an operator sees in a console 60 columns wide: the names whole, and
// every line of the host's own within 59 columns (a console wraps on its
// last one), with no progress line left behind.
TEST(WindowsConsole, NamesShowWholeAndLinesFitTheConsole) {
  Console console(60);
  ASSERT_TRUE(console.ready()) << "no console: " << GetLastError();
  ASSERT_EQ(console.columns(), 60);
  EXPECT_EQ(console.Run({"--sim", Scenario("names"), "list"}), 0);
  EXPECT_EQ(console.Run({"--sim", "", "publish", "2", "--discs", "2", "--speed", "0"}), 0);
  const std::vector<std::string> rows = console.Rows();
  const std::string screen = Screen(rows);
  EXPECT_TRUE(Contains(screen, "  1  Quillon Pro p\u00e5 USB001")) << screen;
  EXPECT_TRUE(Contains(screen, "  2  \u0141\u00f3d\u017a")) << screen;
  EXPECT_TRUE(Contains(screen, "publishing run finished")) << screen;
  EXPECT_FALSE(Contains(screen, "[#")) << "the progress line is cleared:\n" << screen;
  EXPECT_FALSE(Contains(screen, "[K")) << screen;
  for (const std::string &row : rows) EXPECT_LE(row.size(), 59u) << row;
}

}  // namespace windows
}  // namespace cli_test
