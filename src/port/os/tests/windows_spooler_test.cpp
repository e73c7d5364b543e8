// The Win32 spooler backend against the system's own spooler (Wine's in CI):
// printer queues added for the test, each printing into a file that stands
// for the robot's port.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"

namespace discrobot {
namespace {

std::string TempPath(const std::string &name) {
  char folder[MAX_PATH] = "";
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + name + "_" + std::to_string(GetCurrentProcessId());
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  return {bytes.begin(), bytes.end()};
}

// A printer driver entry under the given name, on the system's own driver
// files: the spooler only needs the name to exist.
void AddDriver(const char *name) {
  DRIVER_INFO_3A driver{};
  driver.cVersion = 3;
  driver.pName = const_cast<char *>(name);
  driver.pDriverPath = const_cast<char *>("wineps.drv");
  driver.pDataFile = const_cast<char *>("wineps.drv");
  driver.pConfigFile = const_cast<char *>("wineps.drv");
  AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE *>(&driver));
}

// A local queue whose port is a file, removed again with the object.
struct TestQueue {
  std::string name;
  std::string port;

  TestQueue(const std::string &queue, const char *driver) : name(queue) {
    port = TempPath("discrobot_port_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    DeleteFileA(port.c_str());
    AddDriver(driver);
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = const_cast<char *>(driver);
    info.pPrintProcessor = const_cast<char *>("WinPrint");
    info.pDatatype = const_cast<char *>("RAW");
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    const HANDLE added = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE *>(&info));
    EXPECT_NE(added, nullptr) << "AddPrinter " << name << " failed: " << GetLastError();
    if (added) ClosePrinter(added);
  }
  ~TestQueue() {
    PRINTER_DEFAULTSA all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (OpenPrinterA(name.data(), &printer, &all)) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
    DeleteFileA(port.c_str());
  }
  TestQueue(const TestQueue &) = delete;
  TestQueue &operator=(const TestQueue &) = delete;

  // The bytes the spooler delivered to the port, once a job has gone
  // through (the spooler hands it on after the job's end; up to a minute, as
  // Wine's spooler on a loaded machine can take seconds).
  std::vector<uint8_t> Delivered(size_t expected) const {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3000; ++i) {
      bytes = ReadFile(port);
      if (bytes.size() >= expected) break;
      port::SleepMs(20);
    }
    return bytes;
  }
};

class WindowsSpooler : public ::testing::Test {
 protected:
  void SetUp() override { port::DefaultSpoolerPort(&spooler); }

  discrobot_spooler_port spooler{};
  const std::string pid = std::to_string(GetCurrentProcessId());
};

TEST_F(WindowsSpooler, CallsPassStraightThroughWithTheirErrors) {
  TestQueue robot("discrobot pass " + pid, "Quillon Pro");
  discrobot_printer_handle handle = nullptr;
  EXPECT_EQ(spooler.open_printer(spooler.user, "discrobot no such queue", &handle, nullptr), 0);
  EXPECT_EQ(spooler.get_last_error(spooler.user), DISCROBOT_ERROR_INVALID_PRINTER_NAME);

  ASSERT_NE(spooler.open_printer(spooler.user, robot.name.c_str(), &handle, nullptr), 0);
  ASSERT_NE(handle, nullptr);
  uint32_t needed = 0;
  EXPECT_EQ(spooler.get_printer(spooler.user, handle, 2, nullptr, 0, &needed), 0);
  EXPECT_EQ(spooler.get_last_error(spooler.user), DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(discrobot_printer_info_2));
  std::vector<uint8_t> buffer(needed);
  ASSERT_NE(spooler.get_printer(spooler.user, handle, 2, buffer.data(), needed, &needed), 0);
  const auto *info = reinterpret_cast<const discrobot_printer_info_2 *>(buffer.data());
  EXPECT_STREQ(info->pPrinterName, robot.name.c_str());
  EXPECT_STREQ(info->pDriverName, "Quillon Pro");
  EXPECT_STREQ(info->pPortName, robot.port.c_str());

  // A value the driver never set, and one longer than the buffer.
  uint8_t reply[4] = {};
  uint32_t type = 0;
  EXPECT_EQ(spooler.get_printer_data(spooler.user, handle, "discrobot absent", &type, reply,
                                     sizeof reply, &needed),
            DISCROBOT_ERROR_FILE_NOT_FOUND);
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(spooler.set_printer_data(spooler.user, handle, "discrobot test", DISCROBOT_REG_BINARY,
                                     eight, sizeof eight),
            0u);
  EXPECT_EQ(spooler.get_printer_data(spooler.user, handle, "discrobot test", &type, reply,
                                     sizeof reply, &needed),
            DISCROBOT_ERROR_MORE_DATA);
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(spooler.get_last_error(spooler.user), DISCROBOT_ERROR_MORE_DATA);
  EXPECT_NE(spooler.close_printer(spooler.user, handle), 0);

  char folder[260] = "";
  ASSERT_NE(spooler.get_printer_driver_directory(spooler.user, nullptr, nullptr, 1,
                                                 reinterpret_cast<uint8_t *>(folder),
                                                 sizeof folder, &needed),
            0);
  EXPECT_NE(std::strstr(folder, "drivers"), nullptr) << folder;
}

TEST_F(WindowsSpooler, CommandJobArrivesWholeAtThePort) {
  TestQueue robot("discrobot job " + pid, "Quillon Pro");
  ASSERT_TRUE(PortWrite(robot.name.c_str(), MOVE_PRINTER_TRAY_OUT.data(), 8, 0));
  const std::vector<uint8_t> delivered = robot.Delivered(8);
  const uint8_t *frame = MOVE_PRINTER_TRAY_OUT.data();
  EXPECT_EQ(delivered, std::vector<uint8_t>(frame, frame + 8));
}

// The robot's driver answers a status request by leaving its report in the
// "VELTRIX" value; no driver does so here, so a thin layer over the Windows
// backend plays that part: it checks the request and stores the report
// through the real spooler call, from which the library then reads it.
struct DriverStandIn {
  discrobot_spooler_port real{};
  int requests = 0;

  static uint32_t SetData(void *user, discrobot_printer_handle handle, const char *value,
                          uint32_t type, const uint8_t *data, uint32_t size) {
    auto *self = static_cast<DriverStandIn *>(user);
    if (std::strcmp(value, "VELTRIX") != 0 || type != DISCROBOT_REG_BINARY || size != 1 ||
        data[0] != 0x00) {
      return DISCROBOT_ERROR_INVALID_PARAMETER;
    }
    ++self->requests;
    RoboStatus report{};
    report.raw[0] = 0x01;
    report.raw[70] = 'I';
    report.raw[71] = 'I';
    report.raw[89] = 0x04;
    report.raw[88] = StatusChecksum(report);
    return self->real.set_printer_data(self->real.user, handle, value, type, report.raw,
                                       kStatusSize);
  }
};

TEST_F(WindowsSpooler, DiscoveryFindsTheRobotQueueThroughTheSpooler) {
  TestQueue robot("discrobot robot " + pid, "Quillon Pro");
  TestQueue office("discrobot office " + pid, "discrobot Office Laser");

  DriverStandIn driver;
  driver.real = spooler;
  discrobot_spooler_port layered = spooler;
  layered.user = &driver;
  layered.set_printer_data = DriverStandIn::SetData;
  // Every other member is the backend's own and ignores user.
  ASSERT_EQ(discrobot_set_spooler_port(&layered), DISCROBOT_PORT_OK);
  ASSERT_EQ(Robot_Initialize(nullptr, 0), RES_SUCCESS);

  char names[16][100] = {};
  uint32_t count = 16;
  EXPECT_EQ(Robot_EnumRobots(&names[0][0], sizeof names[0], &count), RES_SUCCESS);
  std::vector<std::string> found;
  for (uint32_t i = 0; i < count; ++i) found.emplace_back(names[i]);
  EXPECT_NE(std::find(found.begin(), found.end(), robot.name), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), office.name), found.end());
  EXPECT_GE(driver.requests, 1);

  RobotStatus2Record status{};
  EXPECT_EQ(Robot_GetRobotStatus2(robot.name.c_str(), &status), RES_SUCCESS);
  EXPECT_EQ(status.dwPrinterTray, static_cast<uint32_t>('I'));

  Robot_Destroy();
  discrobot_set_spooler_port(nullptr);
}

}  // namespace
}  // namespace discrobot
