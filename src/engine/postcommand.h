// The stage after a command finished: checks that the robot took the command
// that was sent, keeps the arm's position and the bin counters, and repairs
// the job by inserting commands right after the one that ran.
#pragma once

#include <cstdint>

namespace discrobot {

enum PostResult : uint32_t {
  POST_CONTINUE = 0,  // go on with the entry at the (advanced) index
  POST_REPEAT = 1,    // send the command that just ran again
  // A recovery needed more queue room than was left: nothing was inserted,
  // and the job must end in SYSERR_QUEUE_FULL.
  POST_ABORT = 2,
  // No status could be read, so whether the command was carried out is not
  // known: the job must end in SYSERR_STATUS_LOST.
  POST_NO_STATUS = 3,
};

// bQueueIndex is already advanced past the command that finished.
uint32_t PostCommandProcess(const char *name, uint8_t bQueueIndex);

// Used by PostCommandProcess only; the same answers.
uint32_t RecoverFromPrinterReset(const char *name, uint8_t bQueueIndex);
// POST_CONTINUE, POST_ABORT when its entries did not fit, or POST_NO_STATUS.
uint32_t AnalyseQuickPick(const char *name, uint8_t bQueueIndex);

}  // namespace discrobot
