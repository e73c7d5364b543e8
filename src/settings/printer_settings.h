// The disc printer's private settings, kept in its default device mode, and
// the backup of the printer's own values in the Windows registry.
//
// These work on a printer name alone: any printer queue, robot or not. They
// take no lock of their own; callers serialise them (core::SettingsLock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace discrobot {

// The first 368 bytes of the driver-private part of the device mode. Only
// three fields mean something to the library; every other byte goes back to
// the printer as it came.
inline constexpr uint32_t kPrivateBlockSize = 368;
inline constexpr size_t kResolutionAt = 144;     // unsigned 32-bit
inline constexpr size_t kInnerDiameterAt = 232;  // unsigned 16-bit
inline constexpr size_t kOuterMarginAt = 320;    // unsigned 16-bit

struct PrinterPrivateBlock {
  uint8_t bytes[kPrivateBlockSize];

  uint32_t Resolution() const { return Get<uint32_t>(kResolutionAt); }
  uint16_t InnerDiameter() const { return Get<uint16_t>(kInnerDiameterAt); }
  uint16_t OuterMargin() const { return Get<uint16_t>(kOuterMarginAt); }
  void SetResolution(uint32_t value) { Put(kResolutionAt, value); }
  void SetInnerDiameter(uint16_t value) { Put(kInnerDiameterAt, value); }
  void SetOuterMargin(uint16_t value) { Put(kOuterMarginAt, value); }

  // The driver's fields are in the machine's own byte order.
  template <class T>
  T Get(size_t at) const {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
  }
  template <class T>
  void Put(size_t at, T value) {
    std::memcpy(bytes + at, &value, sizeof value);
  }
};

// Reads the block from the printer's level-2 information. False (with a
// level-1 line) when the printer cannot be opened or read, or has no device
// mode with a private part of at least the block's size.
bool GetPrinterPrivateDevmode(const char *name, PrinterPrivateBlock *block);
// Stores the block into the printer's device mode and hands the information
// back. False (with a level-1 line) when it cannot be read or written.
bool SetPrinterPrivateDevmode(const char *name, const PrinterPrivateBlock &block);

// The backup key: "Software\Veltrix\Zandorx\" and the printer name, in a
// buffer of 200 bytes. False when the name does not fit (more than 174
// characters): a cut key could name another printer's backup.
inline constexpr size_t kBackupKeySize = 200;
bool BackupKeyPath(const char *name, char (&key)[kBackupKeySize]);

// Takes a backup of the block's three values unless one is held already.
// The backup flag is set only once all three values are stored, and no
// backup is taken when the flag cannot be read, so a held backup is never
// overwritten nor a half-written one trusted.
void SaveDefaultPrinterSettings(const char *name, const PrinterPrivateBlock &block);
// Applies a held backup to the block: true when one was held. The backup
// stays held until ReleaseDefaultPrinterSettings, so that a restore whose
// write to the printer failed can be tried again.
bool GetDefaultPrinterSettings(const char *name, PrinterPrivateBlock *block);
// Marks the backup as no longer held (the flag to 0).
bool ReleaseDefaultPrinterSettings(const char *name);

// 32-bit values under the local-machine hive; the key is created if absent.
enum class RegistryRead { kRead, kAbsent, kFailed };
RegistryRead ReadRegistryDword(const char *key, const char *value, uint32_t *out);
bool WriteRegistryDword(const char *key, const char *value, uint32_t data);

}  // namespace discrobot
