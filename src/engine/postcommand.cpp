#include "engine/postcommand.h"

#include <initializer_list>

#include "core/log.h"
#include "core/state.h"
#include "engine/stage_status.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr uint8_t kFlagNotPicked = 0x04;
constexpr uint32_t kClose = 1;

QueueInsertion At(const CommandFrame &frame, int index) {
  return {frame.data(), static_cast<uint8_t>(index)};
}

// Puts a recovery's entries into the queue whole, or refuses it whole when
// the queue cannot take them all: a half-made recovery would send the arm
// on with a disc nobody accounts for. A refusal ends the job.
uint32_t InsertRecovery(const char *stage, const char *name,
                        std::initializer_list<QueueInsertion> insertions, uint32_t if_gone) {
  const int count = static_cast<int>(insertions.size());
  switch (InsertQueueCmds(name, insertions.begin(), count)) {
    case QUEUE_INSERTED:
      return POST_CONTINUE;
    case QUEUE_NO_ROBOT:
      return if_gone;
    case QUEUE_NO_ROOM:
      WriteLog(1, "%s: Error the queue of %s has no room for %u more commands; ending the job",
               stage, LogText(name), static_cast<unsigned>(count));
      return POST_ABORT;
    case QUEUE_BAD_INDEX:
    default:
      WriteLog(1, "%s: Error cannot insert at %u into the queue of %s; ending the job", stage,
               count == 0 ? 0u : unsigned{insertions.begin()->index}, LogText(name));
      return POST_ABORT;
  }
}

// Lost in a printer reset, these may or may not have moved their disc, and
// no look can tell: a bin holds any number of discs, and a pick or drop
// in place leaves the arm with or without one, somewhere after the reset.
bool OutcomeUnknowable(uint8_t op) {
  return op == OP_MOVE_LEFTBIN_TO_RIGHTBIN || op == OP_MOVE_RIGHTBIN_TO_LEFTBIN ||
         op == OP_PICK_DROP_DISC || op == OP_QUICK_PICK;
}

// The arm's way to a place, for a pick or drop in place that must be made
// there again; null for an unknown place.
const CommandFrame *WayTo(uint8_t place) {
  switch (place) {
    case LOC_RECORDER: return &MOVE_TO_RECORDER;
    case LOC_PRINTER: return &MOVE_TO_PRINTER;
    case LOC_LEFT_BIN: return &MOVE_TO_LEFT_IN;
    case LOC_RIGHT_BIN: return &MOVE_TO_RIGHTBIN;
    case LOC_REJECT: return &MOVE_TO_REJECT;
    default: return nullptr;
  }
}

// A command that takes a disc from one place to another, and so sets the
// last source and destination.
bool MovesBetweenPlaces(uint8_t op) {
  uint8_t source = 0xFF;
  CommandLocations(op, &source, nullptr);
  return source != 0xFF;
}

void ClearEmptyBins(const char *name) {
  SetEmptyBinCount(name, 0);
  SetResetEmptyBinCount(name, 0);
}

// Where a MOVE_TO_ command leaves the arm; LOC_NONE for the others.
uint8_t MoveToTarget(uint8_t op) {
  switch (op) {
    case OP_MOVE_TO_RECORDER: return LOC_RECORDER;
    case OP_MOVE_TO_REJECT: return LOC_REJECT;
    case OP_MOVE_TO_RIGHTBIN: return LOC_RIGHT_BIN;
    case OP_MOVE_TO_LEFT_IN: return LOC_LEFT_BIN;
    case OP_MOVE_TO_PRINTER: return LOC_PRINTER;
    default: return LOC_NONE;
  }
}

// The robot carried out op, the command that was sent.
uint32_t Matched(const char *name, const RobotContext &context, const RoboStatus &status,
                 uint8_t op, uint8_t p) {
  SetResetRetries(name, 0);
  if (op == OP_QUICK_PICK) {
    return context.fExtendedModel != 0 ? AnalyseQuickPick(name, p) : POST_CONTINUE;
  }
  if (op == OP_MOVE_LEFTBIN_TO_RECORDER || op == OP_MOVE_RIGHTBIN_TO_RECORDER) {
    core::CallOpenClose(name, kClose);  // the disc is in the recorder
  }
  if (const uint8_t target = MoveToTarget(op); target != LOC_NONE) {
    SetCurrentPosition(name, target);
    return POST_CONTINUE;
  }
  if (op != OP_PICK_DROP_DISC) SetCurrentPosition(name, LOC_NONE);
  switch (op) {
    case OP_MOVE_LEFTBIN_TO_RECORDER:
    case OP_MOVE_RIGHTBIN_TO_RECORDER:
    case OP_MOVE_LEFTBIN_TO_PRINTER:
    case OP_MOVE_RIGHTBIN_TO_PRINTER:
      ClearEmptyBins(name);  // a disc was taken from a bin
      break;
    case OP_PICK_DROP_DISC: {
      if (context.bCurrentPosition == LOC_LEFT_BIN || context.bCurrentPosition == LOC_RIGHT_BIN) {
        ClearEmptyBins(name);
      }
      if (status.bStatus72() != 'O') PortWrite(name, TWO_FRAME_SEQUENCE.data(), 16, 0);
      RobotContext fresh;
      if (LookupRobotContext(name, &fresh, nullptr) && fresh.bCurrentPosition == LOC_RECORDER) {
        core::CallOpenClose(name, kClose);
      }
      break;
    }
    case OP_MOVE_RECORDER_TO_PRINTER:
    case OP_MOVE_RECORDER_TO_LEFTBIN:
      SetFirstPickFromRec(name, 0);
      break;
    default:
      break;
  }
  return POST_CONTINUE;
}

}  // namespace

uint32_t PostCommandProcess(const char *name, uint8_t bQueueIndex) {
  RobotContext context;
  const bool have_context = LookupRobotContext(name, &context, nullptr);
  RoboStatus status{};
  // A robot that left the registry ends its job at the next entry.
  if (!have_context) return POST_CONTINUE;
  const bool have_status = ReadStageStatus(name, &status);
  SetFirstPickFromRec(name, 1);
  if (!have_status) {
    // Without the robot's last command the stage can tell neither a lost
    // command nor a finding. Repeating could put a second disc where the
    // first already lies; going on could leave a disc in the arm, or end
    // the job in a success that was not one. The host is told instead.
    WriteLog(1,
             "PostCommandProcess: Error no status from %s; cannot tell whether %s was carried out; "
             "ending the job",
             LogText(name), CommandNameOf(context.bLastCommandSent).data());
    SetCurrentPosition(name, LOC_NONE);
    return POST_NO_STATUS;
  }

  const uint8_t op = status.bLastCmdReq();
  WriteLog(3, "PostCommandProcess:  %s", CommandNameOf(op).data());
  if (op != context.bLastCommandSent) {
    WriteLog(3, "!!!! RoboStatus.bLastCmdReq= %s  bLastCommandSent= %s", CommandNameOf(op).data(),
             CommandNameOf(context.bLastCommandSent).data());
    const uint8_t sent = context.bLastCommandSent;
    const CommandFrame *way = WayTo(context.bCurrentPosition);
    if (op == OP_RESET_ROBOTICS && (sent == OP_PICK_DROP_DISC || sent == OP_QUICK_PICK) && way) {
      // The robotics were reset since (a stall's retry), which sends the arm
      // home: a pick or drop in place is made again only back at its place.
      // Made where the arm now is, it would pick nothing and the finding
      // would be read as the place being empty.
      SetCurrentPosition(name, LOC_NONE);
      const CommandFrame &again = sent == OP_PICK_DROP_DISC ? PICK_DROP_DISC : QUICK_PICK;
      return InsertRecovery("PostCommandProcess", name,
                            {At(*way, bQueueIndex), At(again, bQueueIndex + 1)}, POST_REPEAT);
    }
    if (op == OP_NULL && OutcomeUnknowable(sent)) {
      // The reset may have come before the command or after it, and
      // sending it again could take a second disc.
      WriteLog(1,
               "PostCommandProcess: Error %s lost %s in a printer reset; cannot tell whether its "
               "disc was moved; ending the job",
               LogText(name), CommandNameOf(context.bLastCommandSent).data());
      return POST_LOST;
    }
    if (op == OP_NULL && context.fExtendedModel != 0) {
      return RecoverFromPrinterReset(name, bQueueIndex);
    }
    return POST_REPEAT;
  }
  return Matched(name, context, status, op, bQueueIndex);
}

uint32_t RecoverFromPrinterReset(const char *name, uint8_t bQueueIndex) {
  static constexpr const char *kStage = "RecoverFromPrinterReset";
  RobotContext c;
  if (!LookupRobotContext(name, &c, nullptr)) return POST_REPEAT;
  const int p = bQueueIndex;
  const uint8_t last = c.bLastCommandSent;
  WriteLog(1, " PRINTER RESET!  LastCommandSent= %s", CommandNameOf(last).data());
  // The places are those of the last move between two places, perhaps of
  // an earlier job: they say where to look only when the lost command is
  // that move. Any other (an arm move, a tray) is sent again; it lost no
  // disc on the way, so it must not mark the job as recovering from a
  // reset either, which would send a disc that was in the recorder before
  // the job back to the input bin.
  if (!MovesBetweenPlaces(last)) return POST_REPEAT;

  uint32_t result = POST_REPEAT;
  if (c.bLastDestination == LOC_RECORDER) {
    WriteLog(1, "Check for disc in the recorder...");
    const CommandFrame &again = last == OP_MOVE_LEFTBIN_TO_RECORDER ? MOVE_LEFTBIN_TO_RECORDER
                                                                    : MOVE_RIGHTBIN_TO_RECORDER;
    result = InsertRecovery(kStage, name,
                            {At(MOVE_TO_RECORDER, p), At(QUICK_PICK, p + 1), At(again, p + 2)},
                            POST_REPEAT);
  } else if (c.bLastDestination == LOC_PRINTER || c.bLastSource == LOC_PRINTER) {
    WriteLog(1, c.bLastDestination == LOC_PRINTER
                    ? "Check to see if the disc got put INTO the printer..."
                    : "Check to see if disc got moved OUT of the printer...");
    result = InsertRecovery(kStage, name, {At(MOVE_TO_PRINTER, p), At(QUICK_PICK, p + 1)},
                            POST_REPEAT);
  } else {
    return POST_REPEAT;  // nothing to look for: send the command again
  }
  if (result == POST_CONTINUE) SetRecoverFromReset(name, 1);
  return result;
}

uint32_t AnalyseQuickPick(const char *name, uint8_t bQueueIndex) {
  static constexpr const char *kStage = "AnalyseQuickPick";
  RobotContext c;
  if (!LookupRobotContext(name, &c, nullptr)) return POST_CONTINUE;
  RoboStatus status{};
  if (!ReadStageStatus(name, &status)) {
    // No finding to act on: a disc may be in the arm, and the robot's
    // error of an empty pick may still be pending.
    WriteLog(1, "AnalyseQuickPick: Error no status from %s; nothing analysed; ending the job", LogText(name));
    return POST_NO_STATUS;
  }
  const int p = bQueueIndex;
  const bool picked = (status.bErrorFlags() & kFlagNotPicked) == 0;

  if (c.bCurrentPosition == LOC_RECORDER) {
    if (!picked) {
      WriteLog(1, "QuickPick found no disc in Recorder - Kill Error now.");
      KillError(name);
      return POST_CONTINUE;
    }
    if (c.fRecoverFromReset != 0) {
      // The disc goes back to the bin the lost command took it from, so a
      // job that loads from one bin never leaves its disc in the other;
      // one that came from elsewhere goes to the input bin.
      const bool from_bin = c.bLastSource == LOC_LEFT_BIN || c.bLastSource == LOC_RIGHT_BIN;
      const bool right = (from_bin ? c.bLastSource : c.dwInputBin) == LOC_RIGHT_BIN;
      WriteLog(1, right ? "-->Disc found in recorder. Moving back to Right Bin to re-start."
                        : "-->Disc found in recorder. Moving back to Left Bin to re-start.");
      return InsertRecovery(kStage, name,
                            {At(PICK_DROP_DISC, p), At(right ? MOVE_TO_RIGHTBIN : MOVE_TO_LEFT_IN, p),
                             At(QUICK_PICK, p + 2), At(MOVE_TO_RECORDER, p + 2)},
                            POST_CONTINUE);
    }
    WriteLog(1, "Disc left in Recorder. Rejecting it now.");
    const uint32_t result = InsertRecovery(kStage, name,
                                           {At(PICK_DROP_DISC, p), At(MOVE_TO_REJECT, p),
                                            At(QUICK_PICK, p + 2), At(MOVE_TO_RECORDER, p + 2)},
                                           POST_CONTINUE);
    // The recorder closes before the disc is carried off; a refused
    // recovery moves nothing.
    if (result == POST_CONTINUE) core::CallOpenClose(name, kClose);
    return result;
  }

  if (c.bCurrentPosition == LOC_PRINTER) {
    if (!picked) {
      WriteLog(1, "QuickPick found no disc in printer - Kill Error now.");
      if (c.bLastDestination != LOC_PRINTER) {
        KillError(name);
        return POST_CONTINUE;
      }
      const CommandFrame *move = &MOVE_RIGHTBIN_TO_PRINTER;
      if (c.bLastSource == LOC_RECORDER) {
        WriteLog(1, "-->Need to move disc from Recorder-to-Printer");
        move = &MOVE_RECORDER_TO_PRINTER;
      } else if (c.bLastSource == LOC_LEFT_BIN) {
        WriteLog(1, "-->Need to move disc from LeftBin-to-Printer");
        move = &MOVE_LEFTBIN_TO_PRINTER;
      } else {
        WriteLog(1, "-->Need to move disc from RightBin-to-Printer");
      }
      const uint32_t result = InsertRecovery(kStage, name, {At(*move, p)}, POST_CONTINUE);
      if (result == POST_CONTINUE) KillError(name);
      return result;
    }
    WriteLog(1, "QuickPick picked disc from printer - Check if correct");
    switch (c.bLastDestination) {
      case LOC_PRINTER:
        WriteLog(1, "-->Correct. Just drop it back off and shut the tray.");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TRAY_IN, p), At(PICK_DROP_DISC, p)},
                              POST_CONTINUE);
      case LOC_LEFT_BIN:
        WriteLog(1, "-->Disc Left in Printer. Moving to Left Bin");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_LEFTBIN, p)}, POST_CONTINUE);
      case LOC_RIGHT_BIN:
        WriteLog(1, "-->Disc Left in Printer. Moving to Right Bin");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_RIGHTBIN, p)}, POST_CONTINUE);
      case LOC_REJECT:
        WriteLog(1, "-->Disc Left in Printer. Moving to Reject");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_REJECT, p)}, POST_CONTINUE);
      default:
        WriteLog(1, "-->Disc Left in Printer. Moving to Recorder");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_RECORDER, p)}, POST_CONTINUE);
    }
  }
  return POST_CONTINUE;
}

}  // namespace discrobot
