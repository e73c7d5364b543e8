#include "protocol/status.h"

#include <cstring>

#include "core/events.h"
#include "core/log.h"
#include "core/state.h"
#include "port/ports.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr const char *kStatusValue = "VELTRIX";
constexpr int kAttempts = 3;
constexpr uint32_t kAttemptPauseMs = 20;
constexpr uint32_t kNoStatusLogGapMs = 20000;

// dwLastNoStatusTick: the tick of the last one-byte reply considered for
// logging, 0 at load and kept for the library's life; touched only under the
// port lock. A first run of such replies within 20 s of the tick counter's
// start (a machine just booted) is therefore not reported: only a late
// diagnostic line, not worth a rule of its own.
uint32_t g_last_no_status_tick = 0;

bool IsValid(const RoboStatus &s, bool *checksum_only) {
  *checksum_only = false;
  if (s.StartByte() != kStartOfRecord || s.EndByte() != kEndOfRecord) return false;
  const StateLetter state = s.State();
  if (state != StateLetter::kIdle && state != StateLetter::kBusy &&
      state != StateLetter::kCoverOpen) {
    return false;
  }
  if (StatusChecksum(s) != s.Checksum()) {
    *checksum_only = true;
    return false;
  }
  return true;
}

}  // namespace

uint8_t StatusChecksum(const RoboStatus &status) {
  unsigned sum = 0;
  for (int i = 1; i <= 87; ++i) sum += status.raw[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

void ConvertOldStatus(const uint8_t *reply, RoboStatus *status) {
  std::memset(status->raw, 0, sizeof status->raw);
  std::memcpy(status->raw + 0, reply + 0, 41);    // 0..40
  std::memcpy(status->raw + 47, reply + 41, 26);  // 41..66 -> 47..72
  std::memcpy(status->raw + 74, reply + 67, 8);   // 67..74 -> 74..81
  status->raw[88] = reply[75];
  status->raw[89] = reply[76];
}

StatusReply ExchangeRobotStatus(const char *name, RoboStatus *status, uint32_t fProbe) {
  LockHold port_hold(core::PortLock());
  status->raw[kStateByte] = static_cast<uint8_t>(StateLetter::kBusy);
  const bool probing = fProbe != 0;
  if (!probing && !LookupRobotContext(name, nullptr, nullptr)) return StatusReply::kNoReply;
  if (name == nullptr) return StatusReply::kNoReply;

  StatusReply outcome = StatusReply::kNoReply;

  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    discrobot_printer_handle handle = nullptr;
    discrobot_printer_defaults defaults{nullptr, nullptr, DISCROBOT_PRINTER_ALL_ACCESS};
    if (!port::SpoolerOpenPrinter(name, &handle, &defaults) || handle == nullptr) {
      if (!probing) {
        WriteLog(kLogError, "OpenPrinter (%s) Error! (%lu)", name,
                 static_cast<unsigned long>(port::SpoolerLastError()));
      }
    } else {
      const uint8_t request = 0x00;
      uint8_t reply[kStatusSize] = {};
      uint32_t needed = 0;
      bool read = false;
      const bool wrote =
          port::SpoolerSetPrinterData(handle, kStatusValue, DISCROBOT_REG_BINARY, &request, 1) == 0;
      if (!wrote) {
        if (!probing) {
          WriteLog(kLogError, "SetPrinterData() Error!");
          WriteLog(kLogError, "GetPrinterData() Error!");
        }
      } else {
        uint32_t type = 0;
        read = port::SpoolerGetPrinterData(handle, kStatusValue, &type, reply, kStatusSize,
                                           &needed) == 0;
        if (!read && !probing) WriteLog(kLogError, "GetPrinterData() Error!");
      }
      port::SpoolerClosePrinter(handle);
      // Whatever its size, a reply says the driver and its robot are there.
      if (wrote && read) outcome = StatusReply::kAnswered;

      if (wrote && read && (needed == kStatusSize || needed == kOldStatusSize)) {
        if (needed == kStatusSize) {
          std::memcpy(status->raw, reply, kStatusSize);
        } else {
          ConvertOldStatus(reply, status);
        }
        bool checksum_only = false;
        if (IsValid(*status, &checksum_only)) {
          if (!probing) {
            events::NoteStatus(name, static_cast<uint8_t>(status->State()), status->ErrorFlags(),
                               static_cast<uint8_t>(status->PrinterTray()),
                               static_cast<uint8_t>(status->RecorderTray()));
          }
          return StatusReply::kValid;
        }
        if (checksum_only && !probing) WriteLog(kLogNotice, "WARNING: CHECKSUM ERROR!! TRY AGAIN.");
      } else if (attempt == 1 && !probing) {
        if (needed == 1) {
          // The driver cannot report while the printer prints; say so once
          // per run of such replies.
          const uint32_t now = port::TickMs();
          if (now - g_last_no_status_tick > kNoStatusLogGapMs) WriteLog(kLogCall, "No Status...Printing");
          g_last_no_status_tick = now;
        } else {
          WriteLog(kLogCall, "Wrong number of status bytes: %u", needed);
        }
      }
    }
    if (attempt < kAttempts) port::SleepMs(kAttemptPauseMs);
  }
  return outcome;
}

}  // namespace discrobot
