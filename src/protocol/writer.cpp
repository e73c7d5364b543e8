#include "protocol/writer.h"

#include "core/events.h"
#include "core/log.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr int kWriteAttempts = 6;
constexpr uint32_t kWritePauseMs = 100;
constexpr uint32_t kTrayPassMs = 2000;
constexpr uint32_t kTrayLimitMs = 30000;
constexpr uint32_t kKillPassMs = 200;
constexpr uint32_t kKillLimitMs = 10000;

// The line of an attempt that did not get the whole command written: also
// after a failed open or start, where nothing was written.
void NoteShortCount(uint32_t written, uint32_t length) {
  if (written != length) WriteLog(kLogError, "ERROR: dwBytesWritten != dwBytesRead!");
}

// One attempt, one print job: open, start document and page, write, and let
// go of the job. Answers whether the whole command was taken; its failure
// lines come in the order the steps meet them, the count line before the
// started page is let go.
bool WriteAttempt(const char *name, const uint8_t *command, uint32_t length) {
  uint32_t written = 0;
  discrobot_printer_handle handle = nullptr;
  if (!port::SpoolerOpenPrinter(name, &handle, nullptr) || handle == nullptr) {
    NoteShortCount(written, length);
    return false;
  }
  const discrobot_doc_info_1 doc{"Quillon Command", nullptr, "RAW"};
  if (!port::SpoolerStartDocPrinter(handle, 1, &doc)) {
    port::SpoolerClosePrinter(handle);
    WriteLog(kLogError, "ERROR: Failed StartDocStartPage!");
    NoteShortCount(written, length);
    return false;
  }
  if (!port::SpoolerStartPagePrinter(handle)) {
    port::SpoolerEndDocPrinter(handle);
    port::SpoolerClosePrinter(handle);
    WriteLog(kLogError, "ERROR: Failed StartDocStartPage!");
    NoteShortCount(written, length);
    return false;
  }
  bool ok = port::SpoolerWritePrinter(handle, command, length, &written);
  if (!ok) ok = port::SpoolerWritePrinter(handle, command, length, &written);
  if (!ok) WriteLog(kLogError, "ERROR: Failed WritePrinter!");
  const bool whole = ok && written == length;
  if (!whole) NoteShortCount(written, length);
  // What ending the page and the document answer is not looked at: a
  // spooler may deliver the job and still report a failed end, and writing
  // the command again then would have the robot carry it out twice. A
  // command that truly never arrived shows in the robot's last command,
  // which the job compares after every command and sends again.
  port::SpoolerEndPagePrinter(handle);
  port::SpoolerEndDocPrinter(handle);
  port::SpoolerClosePrinter(handle);
  return whole;
}

}  // namespace

bool PortWrite(const char *name, const uint8_t *command, uint32_t length, uint32_t fRecord) {
  WriteLog(kLogCall, "PortWrite:  %s", CommandNameOf(command[2]).data());
  const uint32_t count = length & 0xFF;
  bool result = false;
  // A null name is no queue: nothing is handed to the spooler for it (the
  // platform's spooler would take it for the print server itself).
  for (int attempt = 0; attempt < kWriteAttempts && name != nullptr; ++attempt) {
    if (attempt > 0) port::SleepMs(kWritePauseMs);
    if (WriteAttempt(name, command, count)) {
      result = true;
      break;
    }
  }
  if (fRecord) SetLastCommand(name, command[2]);
  // A job's own command is told by its worker, with its place in the queue.
  if (result && !fRecord) events::Emit(DISCROBOT_EVENT_COMMAND_SENT, name, {.opcode = command[2]});
  return result;
}

void MovePrinterTray(const char *name, PrinterTrayLetter target) {
  WriteLog(kLogCall, "MovePrinterTray '%c'", static_cast<char>(target));
  const uint32_t start = port::TickMs();
  for (;;) {
    RoboStatus status{};
    if (QueryRobotStatus(name, &status, 0) && status.State() == StateLetter::kIdle) {
      const PrinterTrayLetter tray = status.PrinterTray();
      if (tray == target) return;
      // A disc on the tray counts as in.
      if (target == PrinterTrayLetter::kIn && tray == PrinterTrayLetter::kDiscInPrinter) return;
      if (target == PrinterTrayLetter::kOut) {
        WriteLog(kLogCall, "Moving printer tray out");
        PortWrite(name, MOVE_PRINTER_TRAY_OUT.data(), 8, 0);
      } else if (target == PrinterTrayLetter::kIn) {
        WriteLog(kLogCall, "Moving printer tray in");
        PortWrite(name, MOVE_PRINTER_TRAY_IN.data(), 8, 0);
      }
    }
    port::SleepMs(kTrayPassMs);
    if (port::TickMs() - start >= kTrayLimitMs) return;
  }
}

void KillError(const char *name) {
  // The first answer is not looked at: a failed query leaves the state
  // busy, so the robot gets no clear command in that pass.
  RoboStatus status{};
  QueryRobotStatus(name, &status, 0);
  const uint32_t start = port::TickMs();
  WriteLog(kLogCall, "KillError()");
  for (;;) {
    // Only a clear that reached the robot says anything of its last
    // command.
    if (status.State() == StateLetter::kIdle && status.ErrorFlags() != 0 &&
        PortWrite(name, CLEAR_ERROR.data(), 8, 0)) {
      SetClearedSinceSent(name);
    }
    port::SleepMs(kKillPassMs);
    if (QueryRobotStatus(name, &status, 0) && status.IdleWithoutError()) break;
    if (port::TickMs() - start > kKillLimitMs) break;
  }
  WriteLog(kLogCall, "<-KillError() exiting");
  events::Emit(DISCROBOT_EVENT_ERROR_CLEARED, name);
}

bool ResetRobotics(const char *name) {
  WriteLog(kLogCall, "RESET Robotics..");
  const bool written = PortWrite(name, RESET_ROBOTICS.data(), 8, 0);
  if (written) SetClearedSinceSent(name);
  return written;
}

}  // namespace discrobot
