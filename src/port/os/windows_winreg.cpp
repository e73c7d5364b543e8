// The Windows registry under HKEY_LOCAL_MACHINE: each operation is the 8-bit
// Win32 call, its error number passed straight back. Which view of the hive
// a key lands in (a 32-bit program's Software key is redirected on 64-bit
// Windows) is the system's, as for any program of that width.
#include <windows.h>

#include "port/ports.h"

namespace discrobot::port {
namespace {

static_assert(DISCROBOT_KEY_QUERY_VALUE == KEY_QUERY_VALUE);
static_assert(DISCROBOT_KEY_SET_VALUE == KEY_SET_VALUE);
static_assert(DISCROBOT_REG_DWORD == REG_DWORD);
static_assert(DISCROBOT_ERROR_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND);

uint32_t CreateKey(void *, const char *subkey, uint32_t access, discrobot_registry_key *key) {
  if (subkey == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY opened = nullptr;
  const LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr);
  *key = error == ERROR_SUCCESS ? opened : nullptr;
  return static_cast<uint32_t>(error);
}

uint32_t QueryValue(void *, discrobot_registry_key key, const char *name, uint32_t *type,
                    uint8_t *data, uint32_t *size) {
  DWORD win_type = 0;
  DWORD win_size = size ? *size : 0;
  const LONG error = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr,
                                      type ? &win_type : nullptr, data, size ? &win_size : nullptr);
  if (type != nullptr) *type = win_type;
  if (size != nullptr) *size = win_size;
  return static_cast<uint32_t>(error);
}

uint32_t SetValue(void *, discrobot_registry_key key, const char *name, uint32_t type,
                  const uint8_t *data, uint32_t size) {
  return static_cast<uint32_t>(RegSetValueExA(static_cast<HKEY>(key), name, 0, type, data, size));
}

uint32_t CloseKey(void *, discrobot_registry_key key) {
  return static_cast<uint32_t>(RegCloseKey(static_cast<HKEY>(key)));
}

}  // namespace

void DefaultWinRegistryPort(discrobot_registry_port *out) {
  *out = discrobot_registry_port{};
  out->version = DISCROBOT_REGISTRY_PORT_VERSION;
  out->create_key = CreateKey;
  out->query_value = QueryValue;
  out->set_value = SetValue;
  out->close_key = CloseKey;
}

}  // namespace discrobot::port
