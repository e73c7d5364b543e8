// discrobot.exe on Windows (Wine's, in CI): on a console, where what it
// shows is read back from the console's screen, and on the system's own
// spooler, with and without a queue of a robot's driver.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/run.h"
#include "cli_run.h"
#include "cli_run_windows.h"
#include "discrobot/port.h"
#include "discrobot/sim.h"

namespace cli_test {
// Named: the test files are compiled together.
namespace windows {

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
    LeaveConsole();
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

// ---- The system's spooler --------------------------------------------------------
//
// These tests have Wine's spooler to themselves (ctest's lock wine_spooler,
// which the library's port tests take too).

// How many queues the system's spooler lists.
DWORD SystemQueues() {
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return 0;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned)) return 0;
  return returned;
}

// A queue of the test's on the system's spooler, printing into a file, as
// the library's port tests add theirs; removed with the object.
class SystemQueue {
 public:
  SystemQueue(const std::string &name, const std::string &driver) : name_(Wide(name)) {
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    port_ = std::wstring(folder) + L"discrobot-cli-port-" + std::to_wstring(GetCurrentProcessId());
    std::wstring driver_name = Wide(driver), driver_file = L"wineps.drv";
    // The spooler needs no more of a driver than its name.
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = driver_name.data();
    info.pDriverPath = info.pDataFile = info.pConfigFile = driver_file.data();
    AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE *>(&info));
    std::wstring processor = L"WinPrint", datatype = L"RAW";
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = name_.data();
    printer.pPortName = port_.data();
    printer.pDriverName = driver_name.data();
    printer.pPrintProcessor = processor.data();
    printer.pDatatype = datatype.data();
    printer.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    if (HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE *>(&printer))) {
      added_ = true;
      ClosePrinter(added);
    } else {
      error_ = GetLastError();
    }
  }
  ~SystemQueue() {
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (added_ && OpenPrinterW(name_.data(), &printer, &all)) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
    DeleteFileW(port_.c_str());
  }
  SystemQueue(const SystemQueue &) = delete;
  SystemQueue &operator=(const SystemQueue &) = delete;

  bool added() const { return added_; }
  DWORD error() const { return error_; }

 private:
  std::wstring name_, port_;
  bool added_ = false;
  DWORD error_ = 0;
};

TEST(WindowsSpooler, WithoutPrintersTheProgramRunsOnTheSimulatorAndNoSimFindsNoRobot) {
  ASSERT_EQ(SystemQueues(), 0u) << "the tests take Wine's spooler without printers: one left by an earlier run?";
  const Start as_given{.as_given = true};
  const Ran sim = Discrobot({"list"}, std::chrono::seconds(60), as_given);
  EXPECT_EQ(sim.status, 0) << sim.err;
  EXPECT_TRUE(Contains(sim.out, "2 robots on the simulator (the built-in scenario, virtual time)")) << sim.out;

  const Ran none = Discrobot({"--no-sim", "list"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "discrobot: no robot found on this machine's spooler\n");
  const Ran json = Discrobot({"--json", "--no-sim", "list"});
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(json.out, "");
  const nlohmann::json error = nlohmann::json::parse(json.err, nullptr, false);
  EXPECT_EQ(error["status"], 3) << json.err;
  EXPECT_EQ(error["error"], "no robot found on this machine's spooler") << json.err;
}

// A queue makes the spooler the one in force. Nothing answers the status
// request of a robot's driver on it, so the program finds no robot there,
// and names the queue that did not answer.
TEST(WindowsSpooler, AQueueMakesTheSpoolerTheOneInForce) {
  const SystemQueue queue("Quillon Pro p\u00e5 USB003", "Quillon Pro");
  ASSERT_TRUE(queue.added()) << "AddPrinter: " << queue.error();
  const Ran ran = Discrobot({"list"}, std::chrono::seconds(60), {.as_given = true});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err,
            "discrobot: no robot found on this machine's spooler; 1 queue did not answer as a robot: "
            "Quillon Pro p\u00e5 USB003 (no valid status after 3 attempts)\n");
}

// The robot's driver, which answers the library's status request (a
// printer-data value set to the one byte 0) by leaving the robot's report
// in that value: a stand-in layered on the spooler, which stores the report
// of a simulated robot through the real call, from which the library then
// reads it.
struct DriverStandIn {
  discrobot_spooler_port real{};
  discrobot_sim *sim = discrobot_sim_create(nullptr);

  DriverStandIn() {
    discrobot_get_spooler_port(&real);
    discrobot_sim_add_robot(sim, "stand-in", nullptr);
  }
  ~DriverStandIn() { discrobot_sim_destroy(sim); }
  DriverStandIn(const DriverStandIn &) = delete;
  DriverStandIn &operator=(const DriverStandIn &) = delete;

  discrobot_spooler_port Layered() {
    discrobot_spooler_port layered = real;
    // Every other member is the system's own and ignores user.
    layered.user = this;
    layered.set_printer_data = SetData;
    return layered;
  }

  static uint32_t SetData(void *user, discrobot_printer_handle handle, const char *value, uint32_t type,
                          const uint8_t *data, uint32_t size) {
    auto *self = static_cast<DriverStandIn *>(user);
    if (size != 1 || data[0] != 0x00)
      return self->real.set_printer_data(self->real.user, handle, value, type, data, size);
    uint8_t report[90] = {};
    discrobot_sim_status_record(self->sim, "stand-in", report);
    return self->real.set_printer_data(self->real.user, handle, value, type, report, sizeof report);
  }
};

struct Called {
  int status;
  std::string out, err;
};

// The command line in this process, on the ports in force.
Called RunInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "discrobot");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  const int status = cli::RunDiscrobot(static_cast<int>(args.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

// The host on the system's spooler, as a Windows program runs it (in this
// process, with a stand-in for the robot's driver). This test program runs
// on its ANSI code page (1252 under Wine), as an older Windows keeps
// discrobot.exe: the spooler gives the name in it, the text is in it, and
// the JSON has the name in UTF-8.
TEST(WindowsSpooler, TheHostListsARobotQueueWhoseDriverAnswers) {
  ASSERT_EQ(GetACP(), 1252u) << "the test expects Western European names in the ANSI code page";
  const std::string name = "Quillon Pro p\u00e5 USB003";
  const SystemQueue queue(name, "Quillon Pro");
  ASSERT_TRUE(queue.added()) << "AddPrinter: " << queue.error();
  DriverStandIn driver;
  const discrobot_spooler_port layered = driver.Layered();
  ASSERT_EQ(discrobot_set_spooler_port(&layered), DISCROBOT_PORT_OK);

  const Called json = RunInProcess({"--no-sim", "--json", "list"});
  const Called text = RunInProcess({"--no-sim", "list"});
  const Called status = RunInProcess({"--no-sim", "--json", "status", "USB003"});
  discrobot_set_spooler_port(nullptr);

  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_EQ(list["robots"].size(), 1u) << json.out;
  EXPECT_EQ(list["robots"][0]["robot"], name);
  EXPECT_EQ(list["robots"][0]["model"], "Quillon Pro");
  EXPECT_EQ(list["robots"][0]["state"], "idle");
  EXPECT_EQ(list["where"], "this machine's spooler");
  EXPECT_TRUE(Contains(text.out, "1 robot on this machine's spooler:\n  1  Quillon Pro p\xe5 USB003 ")) << text.out;
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(Contains(status.out, "\"robot\":\"" + name + "\"")) << status.out;
}

}  // namespace windows
}  // namespace cli_test
