// Stand-in stages so the worker can run whole jobs until the real
// evaluation and pre- and post-command stages land; deleted then.
#include <cstring>

#include "core/state.h"
#include "engine/evaluate.h"
#include "engine/postcommand.h"
#include "engine/precommand.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

// Compares the whole frame, so entry must have eight readable bytes.
bool Is(const uint8_t *entry, const CommandFrame &frame) {
  return std::memcmp(entry, frame.data(), 8) == 0;
}
// Only seven bytes count here; the eighth may hold anything.
bool IsText(const uint8_t *entry, const PseudoCommand &text) {
  return std::memcmp(entry, text.data(), 7) == 0;
}

}  // namespace

uint32_t FramesDiffer(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 8) != 0; }
void CopyFrame(uint8_t *destination, const uint8_t *source) { std::memcpy(destination, source, 8); }

// Returns 1 when the caller is to send entry, which may have been rewritten in place, and 0 when
// the frames were already written here.
uint32_t PreCommandProcess(const char *name, uint8_t *entry) {
  RobotContext c{};
  LookupRobotContext(name, &c, nullptr);
  RoboStatus s{};
  QueryRobotStatus(name, &s, 0);
  if ((Is(entry, QUICK_PICK) || Is(entry, PICK_DROP_DISC)) && c.bCurrentPosition == LOC_PRINTER) {
    MovePrinterTray(name, 'O');
    return 1;
  }
  if (std::memcmp(entry, PSEUDO_HAFTERR.data(), 8) == 0) {
    PortWrite(name, TWO_FRAME_SEQUENCE.data(), 16, 0);
    return 0;
  }
  // MOVE_TO_RECORDER stands in two branches and bStatus72 decides: 'O' makes the tray call alone,
  // 'X' adds the five-second wait, and another value does neither.
  if (Is(entry, MOVE_RIGHTBIN_TO_RECORDER) || Is(entry, MOVE_LEFTBIN_TO_RECORDER) ||
      (Is(entry, MOVE_TO_RECORDER) && s.bStatus72() == 'O')) {
    core::CallOpenClose(name, 0);
  } else if (Is(entry, MOVE_RECORDER_TO_PRINTER) || Is(entry, MOVE_RECORDER_TO_LEFTBIN) ||
             Is(entry, MOVE_RECORDER_TO_RIGHTBIN) ||
             (Is(entry, MOVE_TO_RECORDER) && s.bStatus72() == 'X')) {
    core::CallOpenClose(name, 0);
    port::SleepMs(5000);
  } else if (Is(entry, MOVE_PRINTER_TO_REJECT) || Is(entry, MOVE_TO_REJECT)) {
    core::CallOpenClose(name, 1);
  } else if (IsText(entry, PSEUDO_INTOREC)) {
    // Overwrites the caller's pseudo-command with a real frame; an input bin other than
    // LOC_LEFT_BIN counts as the right one. The chain does not test the new frame again, so this
    // branch must open the tray itself.
    CopyFrame(entry, (c.dwInputBin == LOC_LEFT_BIN ? MOVE_LEFTBIN_TO_RECORDER
                                                   : MOVE_RIGHTBIN_TO_RECORDER)
                         .data());
    core::CallOpenClose(name, 0);
  } else if (IsText(entry, PSEUDO_INTOPTR)) {
    CopyFrame(entry, (c.dwInputBin == LOC_LEFT_BIN ? MOVE_LEFTBIN_TO_PRINTER
                                                   : MOVE_RIGHTBIN_TO_PRINTER)
                         .data());
  }
  return 1;
}

uint32_t EvaluateJobStatus(const char *name, const RoboStatus &status, uint32_t *fPostProcess,
                           uint8_t *) {
  *fPostProcess = 1;
  // A busy robot with no flags also clears the stored error: 'B' with 0 turns SYSSTATE_ERROR into
  // SYSSTATE_BUSY and still returns EVAL_RUNNING. Other system states are kept.
  if (status.bSystemState() != 'C' && status.bErrorFlags() == 0) {
    SetSystemError(name, SYSERR_NONE, 0);
    RobotContext c{};
    if (LookupRobotContext(name, &c, nullptr) && c.dwSystemState == SYSSTATE_ERROR) {
      SetSystemState(name, SYSSTATE_BUSY);
    }
  }
  // Must come before the idle test, which would report an open cover as EVAL_RUNNING.
  if (status.bSystemState() == 'C') {
    SetSystemError(name, SYSERR_COVER_OPEN, status.bErrorFlags());
    return EVAL_ERROR;
  }
  // Flags of a robot that is still working are not judged until it is idle: 'B' with 0x40 stores
  // nothing.
  if (status.bSystemState() != 'I') return EVAL_RUNNING;
  if (status.bErrorFlags() == 0) return EVAL_FINISHED;
  SetSystemError(name, SYSERR_NOT_PICKED, status.bErrorFlags());
  return EVAL_ERROR;
}

uint32_t RecoverFromPrinterReset(const char *, uint8_t) { return POST_REPEAT; }
uint32_t AnalyseQuickPick(const char *, uint8_t) { return POST_CONTINUE; }

// Compares the operation the robot reports last with the one recorded as sent, and updates the
// position only when they match.
uint32_t PostCommandProcess(const char *name, uint8_t) {
  RobotContext c{};
  LookupRobotContext(name, &c, nullptr);
  RoboStatus s{};
  QueryRobotStatus(name, &s, 0);
  const uint8_t op = s.bLastCmdReq();
  // Set ahead of the comparison, so a repeated command gets it too.
  SetFirstPickFromRec(name, 1);
  if (op != c.bLastCommandSent) return POST_REPEAT;
  // Reached only on a match; a repeat keeps its reset count.
  SetResetRetries(name, 0);
  switch (op) {
    case OP_QUICK_PICK:
      // Leaves the position as it was, unlike the default case.
      return POST_CONTINUE;
    case OP_MOVE_LEFTBIN_TO_RECORDER:
    case OP_MOVE_RIGHTBIN_TO_RECORDER:
      core::CallOpenClose(name, 1);
      SetCurrentPosition(name, LOC_NONE);
      return POST_CONTINUE;
    case OP_MOVE_TO_RECORDER: SetCurrentPosition(name, LOC_RECORDER); return POST_CONTINUE;
    case OP_MOVE_TO_REJECT: SetCurrentPosition(name, LOC_REJECT); return POST_CONTINUE;
    case OP_MOVE_TO_RIGHTBIN: SetCurrentPosition(name, LOC_RIGHT_BIN); return POST_CONTINUE;
    case OP_MOVE_TO_LEFT_IN: SetCurrentPosition(name, LOC_LEFT_BIN); return POST_CONTINUE;
    case OP_MOVE_TO_PRINTER: SetCurrentPosition(name, LOC_PRINTER); return POST_CONTINUE;
    case OP_PICK_DROP_DISC:
      if (s.bStatus72() != 'O') PortWrite(name, TWO_FRAME_SEQUENCE.data(), 16, 0);
      LookupRobotContext(name, &c, nullptr);
      // The position comes from an earlier command: MOVE_TO_RECORDER stores LOC_RECORDER, so the
      // PICK_DROP_DISC after it closes the tray.
      if (c.bCurrentPosition == LOC_RECORDER) core::CallOpenClose(name, 1);
      return POST_CONTINUE;
    default:
      // Forgets the old position, so PreCommandProcess cannot act on a stale LOC_PRINTER at the
      // next pick.
      SetCurrentPosition(name, LOC_NONE);
      return POST_CONTINUE;
  }
}

}  // namespace discrobot
