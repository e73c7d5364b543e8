// Printer settings: read and change the disc printer's resolution, inner
// diameter and outer margin, and put back the printer's own values.
#include "api/guard.h"
#include "api/record_call.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "discrobot/robot.h"
#include "settings/printer_settings.h"

using namespace discrobot;

namespace {

// Bad arguments: a level-1 line naming the operation, and false.
bool ArgumentsUsable(const char *op, const char *printerName, const void *settings) {
  // The name is checked first, so a call with both pointers null logs only the missing name.
  if (printerName == nullptr) {
    WriteLog(kLogError, "%s: Error no printer name", op);
    return false;
  }
  if (settings == nullptr) {
    WriteLog(kLogError, "%s: Error no settings param", op);
    return false;
  }
  return true;
}

// The backup key must hold the whole name: a cut one could be another
// printer's.
bool BackupKeyFits(const char *op, const char *printerName) {
  // The buffer is fixed at kBackupKeySize, and a false from BackupKeyPath is taken to mean that
  // the name did not fit. The key itself is dropped here, as only the answer matters.
  char key[kBackupKeySize];
  if (BackupKeyPath(printerName, key)) return true;
  WriteLog(kLogError, "%s: Error printer name %s is too long for its registry key", op, printerName);
  return false;
}

}  // namespace

extern "C" {

// Reads the printer's private block under the settings lock and copies three values out of it. The
// host's record is written only after the block was read, so a failed call leaves it as it was.
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetPrinterSettings(const char *printerName,
                                                               PrinterSettings *settings) {
  HostCall rec("Robot_GetPrinterSettings");
  // Guarded runs as an argument of Done, so the work is over and the lock released before the
  // recording line is written.
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_GetPrinterSettings(%s, ...)", LogText(printerName));
    if (!ArgumentsUsable("GetPrinterSettings", printerName, settings)) return RES_GENERAL_ERROR;
    LockHold hold(core::SettingsLock());
    PrinterPrivateBlock block;
    if (!GetPrinterPrivateDevmode(printerName, &block)) return RES_GENERAL_ERROR;
    settings->Resolution = block.Resolution();
    settings->InnerDiameter = block.InnerDiameter();
    settings->OuterMargin = block.OuterMargin();
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("printerName", printerName).Given("settings", settings);
        // After a failure the record still holds the host's own values, which are no output of
        // this call.
        if (r == RES_SUCCESS && settings != nullptr) SettingsMembers(o, "settings", settings);
      });
}

// Changes the settings by read, modify and write: the current block is fetched, three values in it
// are replaced, and the whole block goes back. One holding of the lock spans all steps, so another
// call under the same lock cannot come between the read and the write.
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetPrinterSettings(const char *printerName,
                                                               const PrinterSettings *settings) {
  HostCall rec("Robot_SetPrinterSettings");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_SetPrinterSettings(%s, ...)", LogText(printerName));
    if (!ArgumentsUsable("SetPrinterSettings", printerName, settings)) return RES_GENERAL_ERROR;
    // Checked before the printer is touched, so a name whose backup could not be keyed changes
    // nothing.
    if (!BackupKeyFits("SetPrinterSettings", printerName)) return RES_GENERAL_ERROR;
    // Copied before the wait for the lock, so the values set and the values logged are the same
    // even if the host reuses its record meanwhile.
    const PrinterSettings wanted = *settings;
    LockHold hold(core::SettingsLock());
    PrinterPrivateBlock block;
    if (!GetPrinterPrivateDevmode(printerName, &block)) return RES_GENERAL_ERROR;
    // Must come before the setters below, which overwrite the printer's values in this block.
    SaveDefaultPrinterSettings(printerName, block);  // the values as the printer had them
    block.SetResolution(wanted.Resolution);
    // Only the low 16 bits are kept: 70000 would be stored as 4464. The log line below shows the
    // value as the host gave it.
    block.SetInnerDiameter(static_cast<uint16_t>(wanted.InnerDiameter & 0xFFFF));
    block.SetOuterMargin(static_cast<uint16_t>(wanted.OuterMargin & 0xFFFF));
    if (!SetPrinterPrivateDevmode(printerName, block)) return RES_GENERAL_ERROR;
    WriteLog(kLogDetail, "Printer Settings: Quality:%d Outer:%d Inner:%d",
             static_cast<int>(wanted.Resolution), static_cast<int>(wanted.OuterMargin),
             static_cast<int>(wanted.InnerDiameter));
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("printerName", printerName);
        // The settings are input here, so they are recorded whatever the result, and the pointer
        // may be null.
        SettingsMembers(a, "settings", settings);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_RestorePrinterDefaults(const char *printerName) {
  HostCall rec("Robot_RestorePrinterDefaults");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_RestorePrinterDefaults(%s, ...)", LogText(printerName));
    // ArgumentsUsable does not serve here: this call has no settings record, and a null one would
    // be refused.
    if (printerName == nullptr) {
      WriteLog(kLogError, "RestorePrinterDefaults: Error no printer name");
      return RES_GENERAL_ERROR;
    }
    if (!BackupKeyFits("RestorePrinterDefaults", printerName)) return RES_GENERAL_ERROR;
    LockHold hold(core::SettingsLock());
    PrinterPrivateBlock block;
    if (!GetPrinterPrivateDevmode(printerName, &block)) return RES_GENERAL_ERROR;
    // Without a backup to put back, the printer is not written and the call still succeeds.
    if (GetDefaultPrinterSettings(printerName, &block)) {
      // The backup is given up only once the printer has its values back.
      if (!SetPrinterPrivateDevmode(printerName, block)) return RES_GENERAL_ERROR;
      ReleaseDefaultPrinterSettings(printerName);
    }
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("printerName", printerName);
      });
}

}  // extern "C"
