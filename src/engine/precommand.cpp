#include "engine/precommand.h"

#include <cstring>

#include "core/log.h"
#include "core/state.h"
#include "engine/stage_status.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr uint32_t kRecorderOpenMs = 5000;
constexpr uint32_t kOpen = 0;
constexpr uint32_t kClose = 1;

bool Is(const uint8_t *entry, const CommandFrame &frame) {
  return !FramesDiffer(entry, frame.data());
}

// Pseudo-commands count by their seven letters; "HAFTERR" needs its
// terminator too.
bool Begins(const uint8_t *entry, const PseudoCommand &text) {
  return std::memcmp(entry, text.data(), 7) == 0;
}

}  // namespace

bool FramesDiffer(const uint8_t *a, const uint8_t *b) {
  if (a == nullptr || b == nullptr) return a != b;
  return std::memcmp(a, b, kQueueEntrySize) != 0;
}

void CopyFrame(uint8_t *destination, const uint8_t *source) {
  if (destination == nullptr || source == nullptr) return;
  std::memcpy(destination, source, kQueueEntrySize);
}

bool PreCommandProcess(const char *name, uint8_t *entry) {
  if (name == nullptr || entry == nullptr) return false;

  // What the rows test, with safe readings when the context or the status
  // cannot be had: the arm's position unknown, the right bin as input, and
  // a recorder tray that may be closed (kClosed), so the arm is never sent to
  // the recorder without asking for the tray first. Going there with the
  // tray closed, a pick finds nothing and a drop falls.
  uint8_t position = LOC_NONE;
  uint32_t input_bin = LOC_RIGHT_BIN;
  RobotContext context;
  if (LookupRobotContext(name, &context, nullptr)) {
    position = context.bCurrentPosition;
    input_bin = context.dwInputBin;
  }
  RecorderTrayLetter recorder_tray = RecorderTrayLetter::kClosed;
  RoboStatus status{};
  if (ReadStageStatus(name, &status)) recorder_tray = status.RecorderTray();

  WriteLog(kLogCall, "PreCommandProcess:  %s", CommandNameOf(entry[2]).data());

  if ((Is(entry, QUICK_PICK) || Is(entry, PICK_DROP_DISC)) && position == LOC_PRINTER) {
    MovePrinterTray(name, PrinterTrayLetter::kOut);
    return true;
  }
  if (std::memcmp(entry, PSEUDO_HAFTERR.data(), kQueueEntrySize) == 0) {
    PortWrite(name, TWO_FRAME_SEQUENCE.data(), 16, 0);
    WriteLog(kLogCall, "PreCommandProcess() returning FALSE");
    return false;
  }
  if (Is(entry, MOVE_RIGHTBIN_TO_RECORDER) || Is(entry, MOVE_LEFTBIN_TO_RECORDER)) {
    core::CallOpenClose(name, kOpen);
    return true;
  }
  if (Is(entry, MOVE_TO_RECORDER) && recorder_tray == RecorderTrayLetter::kOpen) {
    core::CallOpenClose(name, kOpen);
    return true;
  }
  if (Is(entry, MOVE_RECORDER_TO_PRINTER) || Is(entry, MOVE_RECORDER_TO_LEFTBIN) ||
      Is(entry, MOVE_RECORDER_TO_RIGHTBIN) ||
      (Is(entry, MOVE_TO_RECORDER) && recorder_tray == RecorderTrayLetter::kClosed)) {
    // The arm will take a disc out of the recorder: give its tray time to
    // open (kept without a callback, for a host that works the tray itself).
    core::CallOpenClose(name, kOpen);
    port::SleepMs(kRecorderOpenMs);
    return true;
  }
  if (Is(entry, MOVE_PRINTER_TO_REJECT) || Is(entry, MOVE_TO_REJECT)) {
    core::CallOpenClose(name, kClose);
    return true;
  }
  const bool left = input_bin == LOC_LEFT_BIN;
  if (Begins(entry, PSEUDO_INTOREC)) {
    WriteLog(kLogCall, left ? "Moving input (Left Bin) to recorder" : "Moving input (Right Bin) to recorder");
    CopyFrame(entry, (left ? MOVE_LEFTBIN_TO_RECORDER : MOVE_RIGHTBIN_TO_RECORDER).data());
    core::CallOpenClose(name, kOpen);
    return true;
  }
  if (Begins(entry, PSEUDO_MVTOINP)) {
    WriteLog(kLogCall, left ? "Moving input (Left Bin) to recorder" : "Moving input (Right Bin) to recorder");
    CopyFrame(entry, (left ? MOVE_TO_LEFT_IN : MOVE_TO_RIGHTBIN).data());
    return true;
  }
  if (Begins(entry, PSEUDO_INTOPTR)) {
    WriteLog(kLogCall, left ? "Moving input (Left Bin) to printer" : "Moving input Right Bin) to printer");
    CopyFrame(entry, (left ? MOVE_LEFTBIN_TO_PRINTER : MOVE_RIGHTBIN_TO_PRINTER).data());
    return true;
  }
  if (Begins(entry, PSEUDO_INTOOUT)) {
    if (input_bin == LOC_RIGHT_BIN) {
      WriteLog(kLogCall, "Moving Input to Output (Right->Left Bin)");
      CopyFrame(entry, MOVE_RIGHTBIN_TO_LEFTBIN.data());
    } else {
      WriteLog(kLogCall, "Moving Input to Output (Left->Right Bin)");
      CopyFrame(entry, MOVE_LEFTBIN_TO_RIGHTBIN.data());
    }
    return true;
  }
  return true;
}

}  // namespace discrobot
