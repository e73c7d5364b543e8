// The stage after a command finished: checks that the robot took the command
// that was sent, keeps the arm's position and the bin counters, and repairs
// the job by inserting commands right after the one that ran.
#pragma once

#include <cstdint>

namespace discrobot {

enum class PostResult {
  kContinue,  // go on with the entry at the (advanced) index
  kRepeat,    // send the command that just ran again
  // A recovery needed more queue room than was left: nothing was inserted,
  // and the job must end in SYSERR_QUEUE_FULL.
  kAbort,
  // No status could be read, so whether the command was carried out is not
  // known: the job must end in SYSERR_STATUS_LOST.
  kNoStatus,
};

// bQueueIndex is already advanced past the command that finished.
PostResult PostCommandProcess(const char *name, uint8_t bQueueIndex);

// Used by PostCommandProcess only; the same answers.
PostResult RecoverFromPrinterReset(const char *name, uint8_t bQueueIndex);
// kContinue, kAbort when its entries did not fit, or kNoStatus.
PostResult AnalyseQuickPick(const char *name, uint8_t bQueueIndex);

}  // namespace discrobot
