// The stage before a queue entry is written: the printer tray, the
// recorder-tray callback, and pseudo-commands resolved against the robot's
// current input bin.
#pragma once

#include <cstdint>

namespace discrobot {

// entry is the worker's own 8-byte copy of the queue slot; it may be
// rewritten with a concrete frame. True to send the entry, false not to.
bool PreCommandProcess(const char *name, uint8_t *entry);

// True when any of the 8 bytes differ.
bool FramesDiffer(const uint8_t *a, const uint8_t *b);
void CopyFrame(uint8_t *destination, const uint8_t *source);

}  // namespace discrobot
