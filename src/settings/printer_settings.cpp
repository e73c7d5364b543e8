/*
 * Reads and writes the private block in a printer's device mode, and keeps a backup of three of
 * its values in the Windows registry. Both printer functions open the queue and let
 * ReadPrinterInfo fetch and check the level-2 information; the setter then patches the block in
 * that buffer and hands the whole buffer back. For the backup, SaveDefaultPrinterSettings stores
 * the values and then a flag, GetDefaultPrinterSettings applies them to a block while the flag is
 * set, and ReleaseDefaultPrinterSettings clears it. Handles are owned by small scope objects, so
 * each return path closes them.
 */
#include "settings/printer_settings.h"

#include <cstdio>
#include <new>
#include <vector>

#include "core/log.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// Ends with a backslash because BackupKeyPath appends the printer name directly.
constexpr const char kBackupKeyPrefix[] = "Software\\Veltrix\\Zandorx\\";
// Nonzero while a backup is held; absent or 0 means the next save may store new values.
constexpr const char kFlagValue[] = "fRestorePrintDefaults";
constexpr const char kInnerValue[] = "InnerDiameter";
constexpr const char kOuterValue[] = "OuterMargin";
constexpr const char kResolutionValue[] = "Resolution";
// Level-2 information is a few kilobytes; a spooler asking for more than
// this is not believed, so that a wild size cannot exhaust the host's memory.
constexpr uint32_t kMaxPrinterInfoSize = 16u << 20;

// The log formats use %lu, whose argument must be an unsigned long whatever type the value has.
unsigned long Ul(uint64_t value) { return static_cast<unsigned long>(value); }

// A printer opened without defaults, closed when it goes.
class OpenPrinter {
 public:
  explicit OpenPrinter(const char *name) {
    // A failed open leaves the handle null, so the destructor closes nothing. The constructor
    // reports no error, so callers must test handle() first.
    if (!port::SpoolerOpenPrinter(name, &handle_, nullptr)) handle_ = nullptr;
  }
  ~OpenPrinter() {
    if (handle_ != nullptr) port::SpoolerClosePrinter(handle_);
  }
  // A copy would close the same handle a second time.
  OpenPrinter(const OpenPrinter &) = delete;
  OpenPrinter &operator=(const OpenPrinter &) = delete;

  discrobot_printer_handle handle() const { return handle_; }

 private:
  discrobot_printer_handle handle_ = nullptr;
};

// The printer's level-2 information and where its private block lies.
struct PrinterInfo {
  std::vector<uint8_t> buffer;
  // An offset into buffer rather than a pointer, so it does not depend on where the buffer lies in
  // memory.
  size_t block_at = 0;
};

// Reads the level-2 information of an open printer and finds the private
// block in it: right after the device mode's public part, and only when the
// driver's private part holds the whole block inside what the printer gave.
// op names the caller in its log lines.
bool ReadPrinterInfo(const char *op, const char *name, const OpenPrinter &printer,
                     PrinterInfo *info) {
  uint32_t needed = 0;
  // Called without a buffer only to learn the size, so its result is ignored. If needed stays 0,
  // the second call or the size test after it ends the read.
  port::SpoolerGetPrinter(printer.handle(), 2, nullptr, 0, &needed);
  try {
    // Thrown here so that a size over the limit takes the same path and log line as a failed
    // allocation.
    if (needed > kMaxPrinterInfoSize) throw std::bad_alloc();
    info->buffer.assign(needed, 0);
  } catch (const std::bad_alloc &) {
    WriteLog(kLogError, "Error allocating %lu bytes  %lu", Ul(needed),
             Ul(DISCROBOT_ERROR_NOT_ENOUGH_MEMORY));
    return false;
  }
  uint8_t *const base = info->buffer.data();
  const size_t size = info->buffer.size();
  uint32_t used = 0;
  if (!port::SpoolerGetPrinter(printer.handle(), 2, base, needed, &used)) {
    WriteLog(kLogError, "%s: Error GetPrinter Failed %lu", op, Ul(port::SpoolerLastError()));
    return false;
  }
  // The call can succeed and still leave too little for the fixed record, which must not be read
  // past the end of the buffer.
  if (size < sizeof(discrobot_printer_info_2)) {
    WriteLog(kLogError, "%s: Error GetPrinter Failed %lu", op, Ul(DISCROBOT_ERROR_INSUFFICIENT_BUFFER));
    return false;
  }
  discrobot_printer_info_2 record;
  // Copied out because a byte buffer promises no alignment for the structure.
  std::memcpy(&record, base, sizeof record);
  if (record.pDevMode == nullptr) {
    WriteLog(kLogError, "%s: Error %s has no device mode", op, name);
    return false;
  }
  // Addresses are compared as numbers: the device mode must lie in the
  // buffer the spooler filled.
  const auto at = reinterpret_cast<uintptr_t>(record.pDevMode);
  const auto start = reinterpret_cast<uintptr_t>(base);
  // The order matters: each test shows that the next subtraction cannot wrap below zero, which in
  // unsigned arithmetic would give a huge number and pass.
  if (at < start || at - start > size || size - (at - start) < sizeof(discrobot_devmode)) {
    WriteLog(kLogError, "%s: Error the device mode of %s lies outside its printer information", op, name);
    return false;
  }
  const size_t devmode_at = at - start;
  discrobot_devmode head;
  std::memcpy(&head, base + devmode_at, sizeof head);
  // The private part starts after dmSize bytes, the size the driver states, not after the size of
  // the structure known here.
  const size_t block_at = devmode_at + head.dmSize;
  // With the device mode at 200 and a dmSize of 220, the block starts at 420 and the buffer must
  // reach at least 420 + 368 = 788. The driver must also declare at least 368 private bytes
  // itself.
  if (head.dmSize < sizeof head || head.dmDriverExtra < kPrivateBlockSize ||
      block_at > size || size - block_at < kPrivateBlockSize) {
    WriteLog(kLogError, "%s: Error the device mode of %s holds %u private bytes, fewer than %u", op, name,
             static_cast<unsigned>(head.dmDriverExtra), static_cast<unsigned>(kPrivateBlockSize));
    return false;
  }
  info->block_at = block_at;
  return true;
}

// A Windows registry key opened (or created) with the given access, closed
// when it goes.
class RegistryKey {
 public:
  RegistryKey(const char *path, uint32_t access) {
    // As with OpenPrinter, a failure leaves a null key, which callers test and the destructor
    // skips.
    if (port::WinRegCreateKey(path, access, &key_) != DISCROBOT_ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~RegistryKey() {
    if (key_ != nullptr) port::WinRegCloseKey(key_);
  }
  RegistryKey(const RegistryKey &) = delete;
  RegistryKey &operator=(const RegistryKey &) = delete;

  discrobot_registry_key key() const { return key_; }

 private:
  discrobot_registry_key key_ = nullptr;
};

}  // namespace

bool GetPrinterPrivateDevmode(const char *name, PrinterPrivateBlock *block) {
  WriteLog(kLogPolling, "GetPrinterPrivateDevmode(%s, ...)", LogText(name));
  OpenPrinter printer(name);
  if (printer.handle() == nullptr) {
    WriteLog(kLogError, "GetPrinterPrivateDevmode: Error GetPrinter Failed %lu",
             Ul(port::SpoolerLastError()));
    return false;
  }
  PrinterInfo info;
  if (!ReadPrinterInfo("GetPrinterPrivateDevmode", name, printer, &info)) return false;
  // Reached only after a full read, so on failure the caller's block keeps its contents.
  std::memcpy(block->bytes, info.buffer.data() + info.block_at, kPrivateBlockSize);
  return true;
}

bool SetPrinterPrivateDevmode(const char *name, const PrinterPrivateBlock &block) {
  WriteLog(kLogPolling, "SetPrinterPrivateDevmode(%s, ...)", LogText(name));
  OpenPrinter printer(name);
  if (printer.handle() == nullptr) {
    WriteLog(kLogError, "SetPrinterPrivateDevmode: Error GetPrinter Failed %lu",
             Ul(port::SpoolerLastError()));
    return false;
  }
  // The information is read afresh for each write, so everything outside the block goes back as
  // the printer just gave it.
  PrinterInfo info;
  if (!ReadPrinterInfo("SetPrinterPrivateDevmode", name, printer, &info)) return false;
  // Patched in place: the record's device mode pointer refers to this same buffer, so the buffer
  // must not be reallocated before SpoolerSetPrinter.
  std::memcpy(info.buffer.data() + info.block_at, block.bytes, kPrivateBlockSize);
  if (!port::SpoolerSetPrinter(printer.handle(), 2, info.buffer.data(), 0)) {
    WriteLog(kLogError, "SetPrinterPrivateDevmode: Error SetPrinter Failed %lu",
             Ul(port::SpoolerLastError()));
    return false;
  }
  return true;
}

bool BackupKeyPath(const char *name, char (&key)[kBackupKeySize]) {
  if (name == nullptr) return false;
  const int length = std::snprintf(key, sizeof key, "%s%s", kBackupKeyPrefix, name);
  // snprintf returns the length it needed. The prefix has 25 characters, so a name of 174 gives
  // 199 and fits with its terminator, while 175 gives 200 and is refused.
  return length >= 0 && static_cast<size_t>(length) < sizeof key;
}

// Opening creates a missing key, so a printer without a backup gives kAbsent, not kFailed.
// SaveDefaultPrinterSettings relies on this difference: it stores a first backup on kAbsent and
// stops on kFailed.
RegistryRead ReadRegistryDword(const char *key, const char *value, uint32_t *out) {
  RegistryKey opened(key, DISCROBOT_KEY_QUERY_VALUE);
  if (opened.key() == nullptr) return RegistryRead::kFailed;
  // A DWORD is exactly 4 bytes; anything else is not taken for one.
  uint8_t data[4] = {};
  // Goes in as the room in data and comes back as the size of the value, which is why it is tested
  // below.
  uint32_t size = sizeof data;
  const uint32_t error = port::WinRegQueryValue(opened.key(), value, nullptr, data, &size);
  if (error == DISCROBOT_ERROR_FILE_NOT_FOUND) return RegistryRead::kAbsent;
  if (error != DISCROBOT_ERROR_SUCCESS || size != sizeof data) return RegistryRead::kFailed;
  std::memcpy(out, data, sizeof data);
  return RegistryRead::kRead;
}

bool WriteRegistryDword(const char *key, const char *value, uint32_t data) {
  RegistryKey opened(key, DISCROBOT_KEY_SET_VALUE);
  if (opened.key() == nullptr) return false;
  uint8_t bytes[4];
  std::memcpy(bytes, &data, sizeof bytes);
  return port::WinRegSetValue(opened.key(), value, DISCROBOT_REG_DWORD, bytes, sizeof bytes) ==
         DISCROBOT_ERROR_SUCCESS;
}

void SaveDefaultPrinterSettings(const char *name, const PrinterPrivateBlock &block) {
  WriteLog(kLogDetail, "Saving Default Printer settings to Registry");
  char key[kBackupKeySize];
  if (!BackupKeyPath(name, key)) return;
  uint32_t held = 0;
  switch (ReadRegistryDword(key, kFlagValue, &held)) {
    case RegistryRead::kRead:
      if (held != 0) return;  // the values from before the first change stay
      break;
    case RegistryRead::kAbsent:
      break;
    case RegistryRead::kFailed:
      WriteLog(kLogError, "SaveDefaultPrinterSettings: Error unable to read %s for %s", kFlagValue, name);
      return;
  }
  // The && chain stops at the first failed write. If the resolution cannot be stored, the flag
  // stays unset and the next save writes all the values again.
  const bool stored = WriteRegistryDword(key, kInnerValue, block.InnerDiameter()) &&
                      WriteRegistryDword(key, kOuterValue, block.OuterMargin()) &&
                      WriteRegistryDword(key, kResolutionValue, block.Resolution()) &&
                      WriteRegistryDword(key, kFlagValue, 1);
  if (!stored) {
    WriteLog(kLogError, "SaveDefaultPrinterSettings: Error unable to store the defaults of %s", name);
    return;
  }
  WriteLog(kLogDetail, "Default Printer settings stored");
}

bool GetDefaultPrinterSettings(const char *name, PrinterPrivateBlock *block) {
  WriteLog(kLogDetail, "Getting Default Printer settings from Registry");
  char key[kBackupKeySize];
  if (!BackupKeyPath(name, key)) return false;
  uint32_t held = 0;
  // An unreadable flag counts as no backup, and the block is left unchanged.
  if (ReadRegistryDword(key, kFlagValue, &held) != RegistryRead::kRead || held == 0) return false;
  uint32_t value = 0;
  // Each value is applied on its own: one that cannot be read leaves that field of the block as
  // the caller passed it, and the result is still true.
  if (ReadRegistryDword(key, kInnerValue, &value) == RegistryRead::kRead) {
    // Stored as 32 bits but only 16 wide in the block, so the low half is taken.
    block->SetInnerDiameter(static_cast<uint16_t>(value & 0xFFFF));
  }
  if (ReadRegistryDword(key, kOuterValue, &value) == RegistryRead::kRead) {
    block->SetOuterMargin(static_cast<uint16_t>(value & 0xFFFF));
  }
  if (ReadRegistryDword(key, kResolutionValue, &value) == RegistryRead::kRead) {
    block->SetResolution(value);
  }
  return true;
}

bool ReleaseDefaultPrinterSettings(const char *name) {
  char key[kBackupKeySize];
  if (!BackupKeyPath(name, key)) return false;
  // Only the flag changes. The stored values remain but are ignored, and the next save replaces
  // them. Call this after the printer has accepted the restored block, since the backup can no
  // longer be applied afterwards.
  if (WriteRegistryDword(key, kFlagValue, 0)) return true;
  WriteLog(kLogError, "RestorePrinterDefaults: Error unable to clear %s for %s", kFlagValue, name);
  return false;
}

}  // namespace discrobot
