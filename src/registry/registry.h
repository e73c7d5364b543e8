// The robot registry: the ordered list of robot contexts, looked up by exact
// printer name, and the operations on a context's fields and queue.
//
// A context is never used in place. Readers take a whole copy under the
// registry lock; writers change it through UpdateRobot, which copies it out,
// changes the copy and copies it back to its place under one holding of the
// lock. Results are success flags.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "registry/context.h"

namespace discrobot {

// Where a context is stored; valid until the registry is emptied.
using ContextPlace = RobotContext *;

// Copies the robot's record into *copy and its place into *place (either
// may be null); false, with a level-1 line, when there is none.
bool LookupRobotContext(const char *name, RobotContext *copy, ContextPlace *place);

// The one way to change a robot's record: change(RobotContext &) is applied
// to a copy of it, which then replaces the record, all under one holding of
// the registry lock; a change that throws leaves the record as it was.
// change runs with the registry lock held, so it may take no other library
// lock (the registry lock is the last in the order) and must not wait.
// False, with LookupRobotContext's line, when the robot is not in the
// registry (change is then not called).
template <class Change>
bool UpdateRobot(const char *name, Change &&change) {
  LockHold hold(core::RegistryLock());
  RobotContext copy;
  ContextPlace place = nullptr;
  if (!LookupRobotContext(name, &copy, &place)) return false;
  change(copy);
  *place = copy;
  return true;
}

// LookupRobotContext without its line, for a caller to which a robot not in
// the registry is an answer, not a failure.
bool PeekRobotContext(const char *name, RobotContext *copy);

bool IsRobotIdle(const char *name);

// Appends an 8-byte entry (a frame, or with fText a pseudo-command text).
// A full queue refuses it.
bool QueueCmd(const char *name, const uint8_t *entry, uint32_t fText);
// Copies the entry at index when it is below the queue count.
bool GetQueueCmd(const char *name, uint8_t index, uint8_t *out);
// Inserts an entry at index (at most the queue count), moving that entry
// and all later ones up by one. A full queue refuses it.
bool InsertQueueCmd(const char *name, const uint8_t *entry, uint8_t index, uint32_t length);

// One 8-byte entry of a multi-entry insertion and the index it goes to.
struct QueueInsertion {
  const uint8_t *entry;
  uint8_t index;
};
enum class QueueInsertResult {
  kInserted,
  kNoRobot,   // the lookup failed (and logged it)
  kNoRoom,    // the queue cannot take all of them
  kBadIndex,  // an index would pass the count at its turn
};
// Makes every insertion, one after another in the given order (each as
// InsertQueueCmd would), or none of them, under one holding of the registry
// lock: a recovery is never left half made. Logs nothing but the lookup's
// line; the caller says what a refusal means.
QueueInsertResult InsertQueueCmds(const char *name, const QueueInsertion *insertions, int count);

// Clears the record, creates its cancel event and sets the discovery values.
void InitRobotContext(const char *name, RobotContext *context);
// Appends a new context at the end of the registry.
void AppendRobotContext(const RobotContext &context);
// Closes every context's cancel event and empties the registry.
void EmptyRobotRegistry();
// Number of contexts in the registry.
int RobotCount();

// One-field setters: each changes only its fields through UpdateRobot, and
// names itself in a second level-1 line when the robot is not there. 8-bit
// values are the low byte of the argument.
bool SetSystemError(const char *name, uint32_t code, uint32_t flags);
bool SetSystemState(const char *name, uint32_t state);
bool ResetRobotQueue(const char *name);
bool SetLastCommand(const char *name, uint32_t opcode);
// Marks that an error clear or a robotics reset went to the robot since the
// last recorded command (SetLastCommand clears the mark). Writes no line for
// a robot not in the registry.
bool SetClearedSinceSent(const char *name);
// Forgets the places of the last move between two places (both LOC_NONE).
bool ForgetLastPlaces(const char *name);
bool SetBinPosition(const char *name, uint32_t selector, uint32_t location);
bool SetCurrentPosition(const char *name, uint32_t location);
bool SetEmptyBinCount(const char *name, int32_t count);
bool SetResetEmptyBinCount(const char *name, uint32_t flag);
bool SetFirstPickFromRec(const char *name, uint32_t flag);
bool SetResetRetries(const char *name, uint32_t count);
bool SetBusyCount(const char *name, uint32_t count);
bool SetRecoverFromReset(const char *name, uint32_t flag);

}  // namespace discrobot
