// The POSIX defaults: a spooler with no printers and a Windows registry kept
// in memory, with names compared without regard to case.
#include <gtest/gtest.h>

#include <cstdint>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

TEST(DefaultPorts, SpoolerWithoutPrintersAndMemoryRegistry) {
  // Both counts start at 99, so the zeros checked below show that the call wrote them and did not
  // just leave them alone.
  uint32_t needed = 99, returned = 99;
  EXPECT_TRUE(port::SpoolerEnumPrinters(DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0,
                                        &needed, &returned));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);
  discrobot_printer_handle handle = nullptr;
  EXPECT_FALSE(port::SpoolerOpenPrinter("Quillon", &handle, nullptr));
  // Read straight after the failed open, before another spooler call could change the last error.
  EXPECT_EQ(port::SpoolerLastError(), DISCROBOT_ERROR_INVALID_PRINTER_NAME);

  discrobot_registry_key key = nullptr;
  ASSERT_EQ(port::WinRegCreateKey("Software\\Test\\Key", DISCROBOT_KEY_SET_VALUE, &key), 0u);
  const uint32_t value = 0x12345678;
  EXPECT_EQ(port::WinRegSetValue(key, "Resolution", DISCROBOT_REG_DWORD,
                                 reinterpret_cast<const uint8_t *>(&value), 4),
            0u);
  port::WinRegCloseKey(key);
  // Reopened in other letter case after the first handle was closed: the value must outlive its
  // handle and be found under either spelling.
  ASSERT_EQ(port::WinRegCreateKey("SOFTWARE\\test\\KEY", DISCROBOT_KEY_QUERY_VALUE, &key), 0u);
  uint32_t read = 0, size = 4;
  EXPECT_EQ(port::WinRegQueryValue(key, "resolution", nullptr, reinterpret_cast<uint8_t *>(&read),
                                   &size),
            0u);
  EXPECT_EQ(read, value);
  uint8_t small[2];
  // Size goes in as the buffer's capacity and comes out as the value's length: 2 bytes cannot hold
  // the 4-byte DWORD, so the call fails and reports 4.
  size = 2;
  EXPECT_EQ(port::WinRegQueryValue(key, "Resolution", nullptr, small, &size),
            DISCROBOT_ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // With room for a DWORD again, only the missing name can make this query fail.
  size = 4;
  EXPECT_EQ(port::WinRegQueryValue(key, "Absent", nullptr, reinterpret_cast<uint8_t *>(&read),
                                   &size),
            DISCROBOT_ERROR_FILE_NOT_FOUND);
  port::WinRegCloseKey(key);
  // The handle was closed just above, so closing it again must be refused.
  EXPECT_EQ(port::WinRegCloseKey(key), DISCROBOT_ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace discrobot
