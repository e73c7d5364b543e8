#include "engine/postcommand.h"

#include <cstring>
#include <initializer_list>

#include "core/events.h"
#include "core/log.h"
#include "core/state.h"
#include "engine/stage_status.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr uint32_t kClose = 1;

QueueInsertion At(const CommandFrame &frame, int index) {
  return {frame.data(), static_cast<uint8_t>(index)};
}

// Puts a recovery's entries into the queue whole, or refuses it whole when
// the queue cannot take them all: a half-made recovery would send the arm
// on with a disc nobody accounts for. A refusal ends the job.
PostResult InsertRecovery(const char *stage, const char *name,
                          std::initializer_list<QueueInsertion> insertions, PostResult if_gone) {
  const int count = static_cast<int>(insertions.size());
  switch (InsertQueueCmds(name, insertions.begin(), count)) {
    case QueueInsertResult::kInserted:
      return PostResult::kContinue;
    case QueueInsertResult::kNoRobot:
      return if_gone;
    case QueueInsertResult::kNoRoom:
      WriteLog(kLogError, "%s: Error the queue of %s has no room for %u more commands; ending the job",
               stage, LogText(name), static_cast<unsigned>(count));
      return PostResult::kAbort;
    case QueueInsertResult::kBadIndex:
    default:
      WriteLog(kLogError, "%s: Error cannot insert at %u into the queue of %s; ending the job", stage,
               count == 0 ? 0u : unsigned{insertions.begin()->index}, LogText(name));
      return PostResult::kAbort;
  }
}

// Tells what a quick pick found; op is the move queued for it, if any.
void TellQuickPick(const char *name, uint32_t outcome, const char *text,
                   uint32_t op = DISCROBOT_EVENT_NONE) {
  events::Emit(DISCROBOT_EVENT_QUICK_PICK, name, {.detail = outcome, .opcode = op, .text = text});
}

// Whether the entry that just ran (before the advanced index) is the
// "HAFTERR" pseudo-command.
bool RanHafterr(const char *name, uint8_t bQueueIndex) {
  uint8_t entry[kQueueEntrySize] = {};
  return GetQueueCmd(name, static_cast<uint8_t>(bQueueIndex - 1), entry) &&
         std::memcmp(entry, PSEUDO_HAFTERR.data(), kQueueEntrySize) == 0;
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
PostResult Matched(const char *name, const RobotContext &context, const RoboStatus &status,
                   uint8_t op, uint8_t p) {
  SetResetRetries(name, 0);
  events::Emit(DISCROBOT_EVENT_COMMAND_FINISHED, name, {.opcode = op, .index = uint8_t(p - 1)});
  if (op == OP_QUICK_PICK) {
    return context.fExtendedModel != 0 ? AnalyseQuickPick(name, p) : PostResult::kContinue;
  }
  if (op == OP_MOVE_LEFTBIN_TO_RECORDER || op == OP_MOVE_RIGHTBIN_TO_RECORDER) {
    core::CallOpenClose(name, kClose);  // the disc is in the recorder
  }
  if (const uint8_t target = MoveToTarget(op); target != LOC_NONE) {
    SetCurrentPosition(name, target);
    return PostResult::kContinue;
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
      if (status.RecorderTray() != RecorderTrayLetter::kOpen) PortWrite(name, TWO_FRAME_SEQUENCE.data(), 16, 0);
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
  return PostResult::kContinue;
}

}  // namespace

PostResult PostCommandProcess(const char *name, uint8_t bQueueIndex) {
  RobotContext context;
  const bool have_context = LookupRobotContext(name, &context, nullptr);
  RoboStatus status{};
  // A robot that left the registry ends its job at the next entry.
  if (!have_context) return PostResult::kContinue;
  const bool have_status = ReadStageStatus(name, &status);
  if (!have_status) {
    SetFirstPickFromRec(name, 1);
    // Without the robot's last command the stage can tell neither a lost
    // command nor a finding. Repeating could put a second disc where the
    // first already lies; going on could leave a disc in the arm, or end
    // the job in a success that was not one. The host is told instead.
    WriteLog(kLogError,
             "PostCommandProcess: Error no status from %s; cannot tell whether %s was carried out; "
             "ending the job",
             LogText(name), CommandNameOf(context.bLastCommandSent).data());
    SetCurrentPosition(name, LOC_NONE);
    return PostResult::kNoStatus;
  }

  const uint8_t op = status.LastCommandReceived();
  WriteLog(kLogCall, "PostCommandProcess:  %s", CommandNameOf(op).data());
  // Every finished command arms the single mispick retry again; the rows
  // below clear it after some recorder moves.
  SetFirstPickFromRec(name, 1);
  if (op == OP_TWO_FRAME_SEQUENCE && RanHafterr(name, bQueueIndex)) {
    // The entry sent the two-frame sequence in its place, unrecorded: a
    // robot that takes the sequence as its last command carried out just
    // that. Sent again, it would be taken again and again.
    SetResetRetries(name, 0);
    events::Emit(DISCROBOT_EVENT_COMMAND_FINISHED, name,
                 {.opcode = op, .index = uint8_t(bQueueIndex - 1)});
    return PostResult::kContinue;
  }
  if (op != context.bLastCommandSent) {
    WriteLog(kLogCall, "!!!! RoboStatus.bLastCmdReq= %s  bLastCommandSent= %s", CommandNameOf(op).data(),
             CommandNameOf(context.bLastCommandSent).data());
    // A command lost in a printer reset is rebuilt on the later models;
    // anything else the robot did not take is sent again.
    if (op == OP_NULL && context.fExtendedModel != 0) {
      return RecoverFromPrinterReset(name, bQueueIndex);
    }
    return PostResult::kRepeat;
  }
  if (context.fClearedSinceSent != 0) {
    // The robot's error was cleared or its robotics reset since the command
    // went out, and the robot still shows that command: one that records
    // neither the clear nor the reset shows so the command that failed. It
    // is sent again, as after a robot that shows the clear or the reset.
    WriteLog(kLogCall, "PostCommandProcess: %s was cleared or reset since %s was sent; sending it again",
             LogText(name), CommandNameOf(op).data());
    return PostResult::kRepeat;
  }
  return Matched(name, context, status, op, bQueueIndex);
}

PostResult RecoverFromPrinterReset(const char *name, uint8_t bQueueIndex) {
  static constexpr const char *kStage = "RecoverFromPrinterReset";
  RobotContext c;
  if (!LookupRobotContext(name, &c, nullptr)) return PostResult::kRepeat;
  const int p = bQueueIndex;
  const uint8_t last = c.bLastCommandSent;
  WriteLog(kLogError, " PRINTER RESET!  LastCommandSent= %s", CommandNameOf(last).data());
  // The arm goes back to where the disc was headed or came from, and a
  // quick pick there tells AnalyseQuickPick where the disc ended up. The
  // lost command itself is not sent again, except the move into the
  // recorder, which comes after the look.
  if (c.bLastDestination == LOC_RECORDER) {
    WriteLog(kLogError, "Check for disc in the recorder...");
    events::Emit(DISCROBOT_EVENT_PRINTER_RESET_REBUILT, name,
                 {.detail = DISCROBOT_RESET_LOOK_RECORDER, .opcode = last});
    SetRecoverFromReset(name, 1);
    if (last == OP_MOVE_TO_RECORDER) {
      return InsertRecovery(kStage, name, {At(MOVE_TO_RECORDER, p)}, PostResult::kRepeat);
    }
    const CommandFrame &again = last == OP_MOVE_LEFTBIN_TO_RECORDER ? MOVE_LEFTBIN_TO_RECORDER
                                                                    : MOVE_RIGHTBIN_TO_RECORDER;
    return InsertRecovery(kStage, name,
                          {At(MOVE_TO_RECORDER, p), At(QUICK_PICK, p + 1), At(again, p + 2)},
                          PostResult::kRepeat);
  }
  if (c.bLastDestination == LOC_PRINTER || c.bLastSource == LOC_PRINTER) {
    WriteLog(kLogError, c.bLastDestination == LOC_PRINTER
                    ? "Check to see if the disc got put INTO the printer..."
                    : "Check to see if disc got moved OUT of the printer...");
    events::Emit(DISCROBOT_EVENT_PRINTER_RESET_REBUILT, name,
                 {.detail = DISCROBOT_RESET_LOOK_PRINTER, .opcode = last});
    SetRecoverFromReset(name, 1);
    if (last == OP_MOVE_TO_PRINTER) {
      return InsertRecovery(kStage, name, {At(MOVE_TO_PRINTER, p)}, PostResult::kRepeat);
    }
    return InsertRecovery(kStage, name, {At(MOVE_TO_PRINTER, p), At(QUICK_PICK, p + 1)},
                          PostResult::kRepeat);
  }
  return PostResult::kRepeat;  // nothing to look for: send the command again
}

PostResult AnalyseQuickPick(const char *name, uint8_t bQueueIndex) {
  static constexpr const char *kStage = "AnalyseQuickPick";
  RobotContext c;
  if (!LookupRobotContext(name, &c, nullptr)) return PostResult::kContinue;
  RoboStatus status{};
  if (!ReadStageStatus(name, &status)) {
    // No finding to act on: a disc may be in the arm, and the robot's
    // error of an empty pick may still be pending.
    WriteLog(kLogError, "AnalyseQuickPick: Error no status from %s; nothing analysed; ending the job", LogText(name));
    return PostResult::kNoStatus;
  }
  const int p = bQueueIndex;
  const bool picked = !HasAnyFlag(status.ErrorFlags(), kFlagNotPicked);

  if (c.bCurrentPosition == LOC_RECORDER) {
    if (!picked) {
      WriteLog(kLogError, "QuickPick found no disc in Recorder - Kill Error now.");
      TellQuickPick(name, DISCROBOT_QUICK_PICK_RECORDER_EMPTY, "no disc in the recorder");
      KillError(name);
      return PostResult::kContinue;
    }
    if (c.fRecoverFromReset != 0) {
      const bool right = c.dwInputBin == LOC_RIGHT_BIN;
      WriteLog(kLogError, right ? "-->Disc found in recorder. Moving back to Right Bin to re-start."
                        : "-->Disc found in recorder. Moving back to Left Bin to re-start.");
      TellQuickPick(name, DISCROBOT_QUICK_PICK_RECORDER_RESTART,
                    right ? "disc in the recorder: back to the right bin"
                          : "disc in the recorder: back to the left bin",
                    right ? OP_MOVE_TO_RIGHTBIN : OP_MOVE_TO_LEFT_IN);
      return InsertRecovery(kStage, name,
                            {At(PICK_DROP_DISC, p), At(right ? MOVE_TO_RIGHTBIN : MOVE_TO_LEFT_IN, p),
                             At(QUICK_PICK, p + 2), At(MOVE_TO_RECORDER, p + 2)},
                            PostResult::kContinue);
    }
    WriteLog(kLogError, "Disc left in Recorder. Rejecting it now.");
    TellQuickPick(name, DISCROBOT_QUICK_PICK_RECORDER_REJECT,
                  "disc left in the recorder: to the reject", OP_MOVE_TO_REJECT);
    // The recorder closes before the disc is carried off.
    core::CallOpenClose(name, kClose);
    return InsertRecovery(kStage, name,
                          {At(PICK_DROP_DISC, p), At(MOVE_TO_REJECT, p), At(QUICK_PICK, p + 2),
                           At(MOVE_TO_RECORDER, p + 2)},
                          PostResult::kContinue);
  }

  if (c.bCurrentPosition == LOC_PRINTER) {
    if (!picked) {
      WriteLog(kLogError, "QuickPick found no disc in printer - Kill Error now.");
      if (c.bLastDestination != LOC_PRINTER) {
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_EMPTY, "no disc in the printer");
        KillError(name);
        return PostResult::kContinue;
      }
      const CommandFrame *move = &MOVE_RIGHTBIN_TO_PRINTER;
      if (c.bLastSource == LOC_RECORDER) {
        WriteLog(kLogError, "-->Need to move disc from Recorder-to-Printer");
        move = &MOVE_RECORDER_TO_PRINTER;
      } else if (c.bLastSource == LOC_LEFT_BIN) {
        WriteLog(kLogError, "-->Need to move disc from LeftBin-to-Printer");
        move = &MOVE_LEFTBIN_TO_PRINTER;
      } else {
        WriteLog(kLogError, "-->Need to move disc from RightBin-to-Printer");
      }
      TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_EMPTY,
                    "no disc in the printer: bringing it again", move->Opcode());
      KillError(name);
      return InsertRecovery(kStage, name, {At(*move, p)}, PostResult::kContinue);
    }
    WriteLog(kLogError, "QuickPick picked disc from printer - Check if correct");
    switch (c.bLastDestination) {
      case LOC_PRINTER:
        WriteLog(kLogError, "-->Correct. Just drop it back off and shut the tray.");
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_CORRECT, "disc in the printer as meant");
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TRAY_IN, p), At(PICK_DROP_DISC, p)},
                              PostResult::kContinue);
      case LOC_LEFT_BIN:
        WriteLog(kLogError, "-->Disc Left in Printer. Moving to Left Bin");
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_MOVED,
                      "disc left in the printer: to the left bin", OP_MOVE_PRINTER_TO_LEFTBIN);
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_LEFTBIN, p)}, PostResult::kContinue);
      case LOC_RIGHT_BIN:
        WriteLog(kLogError, "-->Disc Left in Printer. Moving to Right Bin");
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_MOVED,
                      "disc left in the printer: to the right bin", OP_MOVE_PRINTER_TO_RIGHTBIN);
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_RIGHTBIN, p)}, PostResult::kContinue);
      case LOC_REJECT:
        WriteLog(kLogError, "-->Disc Left in Printer. Moving to Reject");
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_MOVED,
                      "disc left in the printer: to the reject", OP_MOVE_PRINTER_TO_REJECT);
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_REJECT, p)}, PostResult::kContinue);
      default:
        WriteLog(kLogError, "-->Disc Left in Printer. Moving to Recorder");
        TellQuickPick(name, DISCROBOT_QUICK_PICK_PRINTER_MOVED,
                      "disc left in the printer: to the recorder", OP_MOVE_PRINTER_TO_RECORDER);
        return InsertRecovery(kStage, name, {At(MOVE_PRINTER_TO_RECORDER, p)}, PostResult::kContinue);
    }
  }
  return PostResult::kContinue;
}

}  // namespace discrobot
