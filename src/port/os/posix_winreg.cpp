// Without a Windows registry the library keeps its values in memory for the
// life of the process. Key and value names compare without regard to case,
// as they do in the Windows registry.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "port/ports.h"

namespace discrobot::port {
namespace {

// Serves the registry port's create, query, set and close calls from one process-wide store.
// DefaultWinRegistryPort hands these functions out in a table; CreateKey then issues a numbered
// handle, and QueryValue and SetValue turn that handle back into its key through KeyOf. Each call
// holds the store's mutex while it touches the maps. Closing drops only the handle, so a key and
// its values can be reached again by creating the same name.
struct Value {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Store {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, Value>> keys;  // folded names
  std::map<uintptr_t, std::string> open;                     // handle -> key
  // Starts at 1 because a handle is this number cast to a pointer, and 0 would look like a null
  // handle.
  uintptr_t next_handle = 1;
};

Store &TheStore() {
  static Store store;
  return store;
}

// A null name folds to the empty string, so null and "" reach the same value. The lambda takes
// unsigned char because tolower is undefined for negative char values.
std::string Fold(const char *text) {
  std::string s = text ? text : "";
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

uint32_t CreateKey(void *, const char *subkey, uint32_t, discrobot_registry_key *key) {
  if (subkey == nullptr || key == nullptr) return DISCROBOT_ERROR_INVALID_PARAMETER;
  Store &s = TheStore();
  std::lock_guard hold(s.mutex);
  const std::string name = Fold(subkey);
  // Indexing adds an empty key if the name is new and leaves the values of an existing one alone.
  s.keys[name];
  const uintptr_t handle = s.next_handle++;
  s.open[handle] = name;
  *key = reinterpret_cast<discrobot_registry_key>(handle);
  return DISCROBOT_ERROR_SUCCESS;
}

// Finds the key behind an open handle; null when the handle is not open.
std::map<std::string, Value> *KeyOf(Store &s, discrobot_registry_key key) {
  const auto it = s.open.find(reinterpret_cast<uintptr_t>(key));
  // The caller must hold the mutex, also while using the returned pointer. The index finds an
  // existing entry, since CreateKey made it and nothing erases keys.
  return it == s.open.end() ? nullptr : &s.keys[it->second];
}

// On entry *size is the room in data, on return the stored length. A 4-byte value read with *size
// 2 returns DISCROBOT_ERROR_MORE_DATA with *size 4 and data untouched.
uint32_t QueryValue(void *, discrobot_registry_key key, const char *name, uint32_t *type,
                    uint8_t *data, uint32_t *size) {
  Store &s = TheStore();
  std::lock_guard hold(s.mutex);
  auto *values = KeyOf(s, key);
  if (values == nullptr) return DISCROBOT_ERROR_INVALID_HANDLE;
  const auto it = values->find(Fold(name));
  if (it == values->end()) return DISCROBOT_ERROR_FILE_NOT_FOUND;
  if (type) *type = it->second.type;
  if (size == nullptr) return data ? DISCROBOT_ERROR_INVALID_PARAMETER : DISCROBOT_ERROR_SUCCESS;
  const auto length = static_cast<uint32_t>(it->second.data.size());
  // Read before *size is overwritten, or the room check below would compare the length with
  // itself.
  const uint32_t room = *size;
  *size = length;
  if (data == nullptr) return DISCROBOT_ERROR_SUCCESS;
  if (room < length) return DISCROBOT_ERROR_MORE_DATA;
  if (length) std::memcpy(data, it->second.data.data(), length);
  return DISCROBOT_ERROR_SUCCESS;
}

uint32_t SetValue(void *, discrobot_registry_key key, const char *name, uint32_t type,
                  const uint8_t *data, uint32_t size) {
  if (data == nullptr && size != 0) return DISCROBOT_ERROR_INVALID_PARAMETER;
  Store &s = TheStore();
  std::lock_guard hold(s.mutex);
  auto *values = KeyOf(s, key);
  if (values == nullptr) return DISCROBOT_ERROR_INVALID_HANDLE;
  Value &v = (*values)[Fold(name)];
  v.type = type;
  // Replaces the old bytes with a copy, so the caller may reuse its buffer at once. Null data gets
  // here only with size 0 and stores an empty value.
  v.data.assign(data, data + size);
  return DISCROBOT_ERROR_SUCCESS;
}

uint32_t CloseKey(void *, discrobot_registry_key key) {
  Store &s = TheStore();
  std::lock_guard hold(s.mutex);
  // erase returns how many entries it removed, so closing the same handle twice gives
  // DISCROBOT_ERROR_INVALID_HANDLE the second time.
  return s.open.erase(reinterpret_cast<uintptr_t>(key)) ? DISCROBOT_ERROR_SUCCESS
                                                        : DISCROBOT_ERROR_INVALID_HANDLE;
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
