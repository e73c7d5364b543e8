// The in-memory Windows registry: keys under the local-machine hive, names
// compared without regard to letter case, optionally kept in a file so that
// a backup survives between runs of a host.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "sim/sim_internal.h"

namespace discrobot::sim {

namespace {

Sim &Of(void *user) { return *static_cast<Sim *>(user); }

}  // namespace

// Drops leading, trailing and doubled backslashes, so "\A\\B\" becomes "A\B" and different
// spellings reach the same key. Letter case is kept; callers lower it themselves for the map.
// subkey must not be null.
std::string NormalKey(const char *subkey) {
  std::string k;
  for (const char *p = subkey; *p; ++p) {
    if (*p == '\\' && (k.empty() || k.back() == '\\')) continue;  // no empty parts
    k += *p;
  }
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

namespace {

// Handles are numbers spread 16 apart from 0x20000, so id 3 becomes 0x20030. FromKey reverses this
// and gives 0 for a value below the base or not on a multiple of 16.
discrobot_registry_key ToKey(uintptr_t id) { return reinterpret_cast<discrobot_registry_key>(id * 16 + 0x20000); }
uintptr_t FromKey(discrobot_registry_key k) {
  const auto v = reinterpret_cast<uintptr_t>(k);
  return (v < 0x20000 || (v & 15)) ? 0 : (v - 0x20000) / 16;
}

// Opens or creates a key. Each call hands out a new handle, even for a key already open, and the
// handle carries its own access mask, which QueryValue and SetValue check later.
uint32_t CreateKey(void *user, const char *subkey, uint32_t access, discrobot_registry_key *key) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  if (!subkey || !key) return DISCROBOT_ERROR_INVALID_PARAMETER;
  *key = nullptr;
  const std::string path = NormalKey(subkey);
  const std::string id = Lower(path);
  // An existing key keeps the spelling it was created with; only a new key changes the stored
  // registry and needs saving.
  if (s.keys.find(id) == s.keys.end()) {
    s.keys[id].path = path;
    SaveRegistry(s);
  }
  const uintptr_t h = s.next_key++;
  s.key_handles[h] = KeyHandle{id, access};
  *key = ToKey(h);
  Trace(s, "RegCreateKeyEx(HKLM\\%s) -> key %llu", path.c_str(), static_cast<unsigned long long>(h));
  return 0;
}

// The result points into the handle map, so use it only while the mutex is held. It is null for a
// handle that was closed.
KeyHandle *FindKey(Sim &s, discrobot_registry_key key) {
  auto it = s.key_handles.find(FromKey(key));
  return it == s.key_handles.end() ? nullptr : &it->second;
}

uint32_t QueryValue(void *user, discrobot_registry_key key, const char *name, uint32_t *type, uint8_t *data,
                    uint32_t *size) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  KeyHandle *k = FindKey(s, key);
  if (!k) return DISCROBOT_ERROR_INVALID_HANDLE;
  if (!size) return DISCROBOT_ERROR_INVALID_PARAMETER;
  // Rights belong to the handle, not the key: another handle to the same key may still be allowed
  // to read.
  if (!(k->access & DISCROBOT_KEY_QUERY_VALUE)) return DISCROBOT_ERROR_ACCESS_DENIED;
  RegKey &rk = s.keys[k->key];
  auto it = rk.values.find(Lower(name ? name : ""));
  if (it == rk.values.end()) {
    Trace(s, "RegQueryValueEx(%s, \"%s\") -> not found", rk.path.c_str(), name ? name : "");
    return DISCROBOT_ERROR_FILE_NOT_FOUND;
  }
  const RegValue &v = it->second;
  // The type is reported before the room is checked, so a size query and a too small buffer get it
  // too.
  if (type) *type = v.type;
  // size is both input and output, so the caller's room is saved before the value's length
  // replaces it. For a 10-byte value and room for 4, size becomes 10, data stays untouched and the
  // call returns DISCROBOT_ERROR_MORE_DATA.
  const uint32_t room = *size;
  *size = static_cast<uint32_t>(v.bytes.size());
  if (!data) return 0;  // a size query
  if (v.bytes.size() > room) return DISCROBOT_ERROR_MORE_DATA;
  if (!v.bytes.empty()) std::memcpy(data, v.bytes.data(), v.bytes.size());
  Trace(s, "RegQueryValueEx(%s, \"%s\") -> %llu bytes", rk.path.c_str(), v.name.c_str(),
        static_cast<unsigned long long>(v.bytes.size()));
  return 0;
}

uint32_t SetValue(void *user, discrobot_registry_key key, const char *name, uint32_t type, const uint8_t *data,
                  uint32_t size) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  KeyHandle *k = FindKey(s, key);
  if (!k) return DISCROBOT_ERROR_INVALID_HANDLE;
  if (!(k->access & DISCROBOT_KEY_SET_VALUE)) return DISCROBOT_ERROR_ACCESS_DENIED;
  return RegSet(s, k->key, name, type, data, size);
}

uint32_t CloseKey(void *user, discrobot_registry_key key) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  // Only the handle goes; the key and its values stay for later opens.
  if (!s.key_handles.erase(FromKey(key))) return DISCROBOT_ERROR_INVALID_HANDLE;
  return 0;
}

// File form: one line per key ("K<tab>path") followed by its values
// ("V<tab>name<tab>type<tab>hex bytes"); names and paths with a tab or line
// break cannot be kept and are left out.
bool Storable(const std::string &text) { return text.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

// Takes no lock itself: SetValue calls it with the mutex held. key must already be in the lowered
// form used by the map. A null name means the value with the empty name, and an existing value is
// replaced whole, type included.
uint32_t RegSet(Sim &s, const std::string &key, const char *name, uint32_t type, const uint8_t *data,
                uint32_t size) {
  if (!data && size) return DISCROBOT_ERROR_INVALID_PARAMETER;
  if (size > kMaxRegistryValue) return DISCROBOT_ERROR_NOT_ENOUGH_MEMORY;
  RegKey &rk = s.keys[key];
  // Indexing creates a missing key, which then has no spelling of its own and takes the lowered
  // one.
  if (rk.path.empty()) rk.path = key;
  RegValue &v = rk.values[Lower(name ? name : "")];
  v.name = name ? name : "";
  v.type = type;
  v.bytes.assign(data, data + size);
  Trace(s, "RegSetValueEx(%s, \"%s\", type %u, %u bytes)", rk.path.c_str(), v.name.c_str(), type, size);
  SaveRegistry(s);
  return 0;
}

// Writes the whole registry to a side file and then renames it over the real one, so a failed
// write leaves the earlier file in place. With no path set, the registry lives in memory only and
// this succeeds.
bool SaveRegistry(Sim &s) {
  if (s.registry_path.empty()) return true;
  const std::string tmp = s.registry_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto &[id, key] : s.keys) {
      if (!Storable(key.path)) continue;
      out << "K\t" << key.path << "\n";
      for (const auto &[vid, v] : key.values) {
        if (!Storable(v.name)) continue;
        out << "V\t" << v.name << "\t" << v.type << "\t";
        char hex[3];
        for (uint8_t b : v.bytes) {
          std::snprintf(hex, sizeof hex, "%02x", b);
          out << hex;
        }
        out << "\n";
      }
    }
    if (!out) return false;
  }
  // std::rename does not replace an existing file on Windows; this does.
  std::error_code error;
  // The stream's block has ended by now, so the file is flushed and closed before it is renamed.
  std::filesystem::rename(tmp, s.registry_path, error);
  return !error;
}

// Parses into a local map and replaces the registry only at the end, so a malformed line returns
// false and leaves s.keys as it was.
bool LoadRegistry(Sim &s, const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // nothing kept yet
  std::map<std::string, RegKey> keys;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string tag;
    std::getline(fields, tag, '\t');
    if (tag == "K") {
      std::string p;
      std::getline(fields, p);
      // The value lines that follow belong to this key until the next K line; a value line before
      // any key is refused.
      current = Lower(p);
      keys[current].path = p;
    } else if (tag == "V" && !current.empty()) {
      std::string name, type, hex;
      std::getline(fields, name, '\t');
      std::getline(fields, type, '\t');
      std::getline(fields, hex);
      if (hex.size() % 2 || type.empty() || type.find_first_not_of("0123456789") != std::string::npos)
        return false;
      RegValue v;
      v.name = name;
      v.type = static_cast<uint32_t>(std::stoul(type));
      for (size_t i = 0; i < hex.size(); i += 2) {
        const std::string byte = hex.substr(i, 2);
        // std::stoul stops quietly at the first bad character, reading "1g" as 1, so both digits
        // are checked first.
        if (byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        v.bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
      }
      keys[current].values[Lower(name)] = v;
    } else {
      return false;
    }
  }
  s.keys = std::move(keys);
  return true;
}

// The port keeps only a pointer to s, which every callback casts back, so s must outlive the port.
discrobot_registry_port RegistryPort(Sim *s) {
  discrobot_registry_port p{};
  p.version = DISCROBOT_REGISTRY_PORT_VERSION;
  p.user = s;
  p.create_key = CreateKey;
  p.query_value = QueryValue;
  p.set_value = SetValue;
  p.close_key = CloseKey;
  return p;
}

}  // namespace discrobot::sim
