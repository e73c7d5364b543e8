// The Win32 registry backend against the system's own registry (Wine's in
// CI): the printer-settings backup values under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

class WindowsRegistry : public ::testing::Test {
 protected:
  // The fixture takes the default port directly and not through Install, so a port some other test
  // installed cannot stand in for the real registry here.
  void SetUp() override { port::DefaultWinRegistryPort(&registry); }
  // Runs after a failed ASSERT as well, so a broken run leaves no key behind; the process id in
  // the path keeps two runs at the same time from deleting each other's key.
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_path.c_str()); }

  // size goes in as the capacity of value and comes back as the number of bytes stored, so 4 both
  // times for a DWORD. The checks do not stop the test: after a failed query the caller still gets
  // value, which starts at 0.
  uint32_t Read(discrobot_registry_key key, const char *name, uint32_t *type) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    const uint32_t error = registry.query_value(registry.user, key, name, type,
                                                reinterpret_cast<uint8_t *>(&value), &size);
    EXPECT_EQ(error, 0u) << name;
    EXPECT_EQ(size, 4u) << name;
    return value;
  }

  discrobot_registry_port registry{};
  const std::string key_path =
      "Software\\Veltrix\\Zandorx\\discrobot test " + std::to_string(GetCurrentProcessId());
};

TEST_F(WindowsRegistry, BackupValuesSurviveAReopen) {
  struct Value {
    const char *name;
    uint32_t value;
  };
  // 0x80000001 has its highest and lowest bits set, so a narrowed or reordered value would not
  // compare equal.
  const Value backup[] = {{"InnerDiameter", 0xBEEF},
                          {"OuterMargin", 12},
                          {"Resolution", 0x80000001u},
                          {"fRestorePrintDefaults", 1}};
  discrobot_registry_key key = nullptr;
  // ASSERT rather than EXPECT, since the calls below need a valid key.
  ASSERT_EQ(registry.create_key(registry.user, key_path.c_str(), DISCROBOT_KEY_SET_VALUE, &key),
            0u);
  for (const Value &v : backup) {
    EXPECT_EQ(registry.set_value(registry.user, key, v.name, DISCROBOT_REG_DWORD,
                                 reinterpret_cast<const uint8_t *>(&v.value), 4),
              0u);
  }
  EXPECT_EQ(registry.close_key(registry.user, key), 0u);

  // create_key opens a key that already exists, so the values written above are still in it. This
  // handle has only the query right.
  ASSERT_EQ(registry.create_key(registry.user, key_path.c_str(), DISCROBOT_KEY_QUERY_VALUE, &key),
            0u);
  for (const Value &v : backup) {
    uint32_t type = 0;
    EXPECT_EQ(Read(key, v.name, &type), v.value) << v.name;
    EXPECT_EQ(type, DISCROBOT_REG_DWORD) << v.name;
  }
  // A DWORD needs 4 bytes and small holds 2: the query must fail with the more-data error and
  // raise size from 2 to 4, which tells a caller how large a buffer to bring.
  uint8_t small[2];
  uint32_t size = sizeof small;
  EXPECT_EQ(registry.query_value(registry.user, key, "Resolution", nullptr, small, &size),
            DISCROBOT_ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  size = 4;
  uint32_t absent = 0;
  EXPECT_EQ(registry.query_value(registry.user, key, "Absent", nullptr,
                                 reinterpret_cast<uint8_t *>(&absent), &size),
            DISCROBOT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.close_key(registry.user, key), 0u);

  // They are the local machine's, where any other program finds them.
  HKEY direct = nullptr;
  // Goes round the port to the Win32 call itself, which shows that the port's path starts at
  // HKEY_LOCAL_MACHINE with nothing put in front of it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_QUERY_VALUE, &direct),
            ERROR_SUCCESS);
  DWORD value = 0;
  DWORD bytes = sizeof value;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(direct, "InnerDiameter", nullptr, &type,
                             reinterpret_cast<BYTE *>(&value), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0xBEEFu);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  RegCloseKey(direct);
}

}  // namespace
}  // namespace discrobot
