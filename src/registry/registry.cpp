/*
 * Holds the robot contexts in memory as an ordered list and gives the rest of the library locked
 * access to them by name. Find scans the list under the registry lock; the lookups hand out whole
 * copies, and the changing functions edit a copy and assign it back while the lock is still held.
 * Some functions hold the lock across a call that takes it again on the same thread, so the lock
 * has to be re-entrant. A record is prepared by InitRobotContext and then stored by
 * AppendRobotContext, after which it can be found until EmptyRobotRegistry. State, error and
 * registry changes are also passed to the events module.
 */
#include "registry/registry.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "core/state.h"
#include "protocol/commands.h"

namespace discrobot {
namespace {

constexpr int kBlockSize = 10;

// Contexts are stored in blocks of ten that never move, so a context's
// place stays valid until the registry is emptied.
struct RobotRegistry {
  // Each block is a separate heap allocation, so when the vector grows it moves only the pointers
  // and the contexts stay where they are. Storing the arrays directly in the vector would
  // invalidate the places already handed out.
  std::vector<std::unique_ptr<std::array<RobotContext, kBlockSize>>> blocks;
  int count = 0;

  // Index 23 is slot 3 of block 2. There is no range check: the block must exist, so callers stay
  // below count, or first add a block as AppendRobotContext does.
  RobotContext *At(int index) { return &(*blocks[index / kBlockSize])[index % kBlockSize]; }
};

// The one registry is built on first use, and C++ makes that initialisation thread-safe. Access to
// its contents still needs the registry lock.
RobotRegistry &TheRegistry() {
  static RobotRegistry registry;
  return registry;
}

// The first context whose name equals name byte for byte; the caller holds
// the registry lock.
ContextPlace Find(const char *name) {
  if (name == nullptr) return nullptr;
  RobotRegistry &registry = TheRegistry();
  // The scan runs in order of appending, so if two contexts share a name, the later one is never
  // reached by name.
  for (int i = 0; i < registry.count; ++i) {
    RobotContext *context = registry.At(i);
    if (std::strcmp(context->szRobotName, name) == 0) return context;
  }
  return nullptr;
}

// A one-field setter: UpdateRobot, and the setter's own line when the robot
// is not there.
template <class Change>
bool Update(const char *setter, const char *name, Change change) {
  // A missing robot gives two lines: the general one from the lookup inside UpdateRobot, then the
  // one below naming the setter.
  if (UpdateRobot(name, change)) return true;
  WriteLog(kLogError, "%s: Error unable to get robot context for %s", setter, LogText(name));
  return false;
}

// Keeps the lowest 8 bits, so 0x1A3 becomes 0xA3 and 256 becomes 0.
uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

bool LookupRobotContext(const char *name, RobotContext *copy, ContextPlace *place) {
  bool found = false;
  {
    // The inner scope ends this hold before the error line is written. A caller that already holds
    // the lock, such as UpdateRobot, still holds it during the logging.
    LockHold hold(core::RegistryLock());
    if (ContextPlace p = Find(name)) {
      if (copy) *copy = *p;
      // The place outlives this hold. To write through it, the caller must have held the lock
      // since before the lookup, or another writer's change could be lost.
      if (place) *place = p;
      found = true;
    }
  }
  if (!found) WriteLog(kLogError, "Unable to get robot context for %s", LogText(name));
  return found;
}

bool PeekRobotContext(const char *name, RobotContext *copy) {
  LockHold hold(core::RegistryLock());
  const ContextPlace place = Find(name);
  if (place == nullptr) return false;
  if (copy) *copy = *place;
  return true;
}

// A robot that is not registered counts as not idle, and the lookup logs it.
bool IsRobotIdle(const char *name) {
  RobotContext copy;
  return LookupRobotContext(name, &copy, nullptr) && copy.dwSystemState == 0;
}

bool QueueCmd(const char *name, const uint8_t *entry, uint32_t fText) {
  // Remembers why the entry was refused, so that the matching line can be written after the lock
  // is released.
  bool full = false;
  {
    LockHold hold(core::RegistryLock());
    if (ContextPlace place = Find(name)) {
      RobotContext copy = *place;
      // The count is signed and is used as the slot index, so both ends are tested before Queue is
      // touched.
      if (copy.dwQueueCount < 0 || copy.dwQueueCount >= kQueueSlots) {
        full = true;
      } else {
        // The flag belongs to the whole context, not to the entry, so the latest append decides
        // its value.
        copy.fAutoInput = fText;
        uint8_t *slot = copy.Queue[copy.dwQueueCount];
        if (fText) {
          // A text goes in up to and including its terminator, never more
          // than the entry's 8 bytes.
          for (int i = 0; i < kQueueEntrySize; ++i) {
            slot[i] = entry[i];
            if (entry[i] == '\0') break;
          }
        } else {
          // A frame is binary, so a zero byte does not end it and all 8 bytes are copied.
          std::memcpy(slot, entry, kQueueEntrySize);
        }
        copy.dwQueueCount += 1;
        *place = copy;
        return true;
      }
    }
  }
  if (full) {
    WriteLog(kLogError, "QueueCmd: Error queue full for %s", LogText(name));
  } else {
    WriteLog(kLogError, "QueueCmd: Unable to get robot context for %s", LogText(name));
  }
  return false;
}

// Works on a copy, so the entry may already have moved in the registry when this returns. An index
// past the end gives false without a log line, which lets a caller step through the queue until
// the first refusal.
bool GetQueueCmd(const char *name, uint8_t index, uint8_t *out) {
  RobotContext copy;
  if (!LookupRobotContext(name, &copy, nullptr)) return false;
  if (index >= copy.dwQueueCount || index >= kQueueSlots) return false;
  std::memcpy(out, copy.Queue[index], kQueueEntrySize);
  return true;
}

bool InsertQueueCmd(const char *name, const uint8_t *entry, uint8_t index, uint32_t length) {
  // Entries are 8 bytes; a larger length would read past the caller's entry.
  const size_t n = length < kQueueEntrySize ? length : kQueueEntrySize;
  // Declared outside the locked scope because the refusal lines below need the count that was seen
  // under the lock.
  int32_t count = 0;
  {
    // This hold spans the lookup and the write-back. Without it, another thread could change the
    // record in between and its change would be overwritten by the copy.
    LockHold hold(core::RegistryLock());
    RobotContext copy;
    ContextPlace place = nullptr;
    if (!LookupRobotContext(name, &copy, &place)) return false;
    count = copy.dwQueueCount;
    // An index equal to the count is allowed and appends at the end.
    if (count >= 0 && count < kQueueSlots && index <= count) {
      for (int k = count - 1; k >= index; --k) std::memcpy(copy.Queue[k + 1], copy.Queue[k], n);
      std::memcpy(copy.Queue[index], entry, n);
      copy.dwQueueCount += 1;
      *place = copy;
      return true;
    }
  }
  if (count >= kQueueSlots) {
    WriteLog(kLogError, "InsertQueueCmd: Error queue full for %s", LogText(name));
  } else {
    WriteLog(kLogError, "InsertQueueCmd: Error index %u beyond queue count %ld for %s", unsigned{index},
             static_cast<long>(count), LogText(name));
  }
  return false;
}

// All checks and shifts are made on a local copy, which replaces the record only after the last
// insertion. Each early return therefore leaves the registry untouched.
QueueInsertResult InsertQueueCmds(const char *name, const QueueInsertion *insertions, int count) {
  LockHold hold(core::RegistryLock());
  RobotContext copy;
  ContextPlace place = nullptr;
  if (!LookupRobotContext(name, &copy, &place)) return QueueInsertResult::kNoRobot;
  // An empty list succeeds, but only for a registered robot, because the lookup comes first.
  if (count <= 0) return QueueInsertResult::kInserted;
  if (insertions == nullptr) return QueueInsertResult::kBadIndex;
  // Makes sure the whole list fits before any index is looked at. With 15 slots, 13 queued and 3
  // to add, 13 is greater than 15 - 3, so the list is refused.
  if (copy.dwQueueCount < 0 || copy.dwQueueCount > kQueueSlots - count) return QueueInsertResult::kNoRoom;
  // With 3 entries queued, the first insertion may go to index 3 at most and the second to index 4
  // at most. Testing all of them first lets the loop below run without checks.
  for (int i = 0; i < count; ++i) {
    // Each index is tested against the count as it stands at its turn.
    if (insertions[i].entry == nullptr || insertions[i].index > copy.dwQueueCount + i) {
      return QueueInsertResult::kBadIndex;
    }
  }
  for (int i = 0; i < count; ++i) {
    const int index = insertions[i].index;
    // Moves from the top down so that no entry is overwritten before it has been copied. With 3
    // entries and index 1, slot 2 goes to 3, then slot 1 to 2.
    for (int k = copy.dwQueueCount - 1; k >= index; --k) {
      std::memcpy(copy.Queue[k + 1], copy.Queue[k], kQueueEntrySize);
    }
    std::memcpy(copy.Queue[index], insertions[i].entry, kQueueEntrySize);
    copy.dwQueueCount += 1;
  }
  *place = copy;
  return QueueInsertResult::kInserted;
}

void InitRobotContext(const char *name, RobotContext *context) {
  *context = RobotContext{};
  // Must follow the clearing above, which would drop the event again. Copies of the context share
  // this event through the shared pointer.
  context->hCancelCmdEvent = std::make_shared<Event>();
  std::snprintf(context->szRobotName, sizeof context->szRobotName, "%s", LogText(name));
  context->dwInputBin = LOC_RIGHT_BIN;
  context->dwOtherBin = LOC_LEFT_BIN;
  context->dwPickBackup = 1;
}

void AppendRobotContext(const RobotContext &context) {
  LockHold hold(core::RegistryLock());
  RobotRegistry &registry = TheRegistry();
  // True when the existing blocks are full, and also for an empty registry: 0 equals 0 blocks
  // times 10, and 10 equals 1 block times 10.
  if (registry.count == static_cast<int>(registry.blocks.size()) * kBlockSize) {
    registry.blocks.push_back(std::make_unique<std::array<RobotContext, kBlockSize>>());
  }
  *registry.At(registry.count) = context;
  // Raised only after the record is stored, so count covers complete contexts only.
  registry.count += 1;
  // The new record starts idle without error; what the events told of an
  // earlier one of the name no longer holds.
  events::ForgetRobot(context.szRobotName);
}

void EmptyRobotRegistry() {
  LockHold hold(core::RegistryLock());
  RobotRegistry &registry = TheRegistry();
  // Dropping the registry's hold closes each event; a worker that still
  // holds a copy of its context keeps its own.
  for (int i = 0; i < registry.count; ++i) registry.At(i)->hCancelCmdEvent.reset();
  // Frees the contexts, so each ContextPlace taken earlier is dangling from here on and must be
  // looked up again.
  registry.blocks.clear();
  registry.count = 0;
  events::ForgetRobots();
}

int RobotCount() {
  LockHold hold(core::RegistryLock());
  return TheRegistry().count;
}

bool SetSystemError(const char *name, uint32_t code, uint32_t flags) {
  return Update("SetSystemError", name, [&](RobotContext &c) {
    c.dwSystemError = code;
    c.bLastErrorFlags = LowByte(flags);
    // Called inside the change, so with the registry lock held: errors are noted in the same order
    // as they are recorded, and an unknown robot produces no event.
    events::NoteError(name, code);
  });
}

bool SetSystemState(const char *name, uint32_t state) {
  return Update("SetSystemState", name, [&](RobotContext &c) {
    c.dwSystemState = state;
    events::NoteState(name, state);
  });
}

bool ResetRobotQueue(const char *name) {
  // Only the count is reset. The old bytes stay in the slots, but GetQueueCmd refuses them and
  // later entries overwrite them.
  return Update("ResetRobotQueue", name, [](RobotContext &c) { c.dwQueueCount = 0; });
}

bool SetLastCommand(const char *name, uint32_t opcode) {
  return Update("SetLastCommand", name, [&](RobotContext &c) {
    c.bLastCommandSent = LowByte(opcode);
    // The opcode, its two places and the cleared mark change in one update, so a reader's copy
    // never mixes two commands.
    CommandLocations(opcode, &c.bLastSource, &c.bLastDestination);
    c.fClearedSinceSent = 0;
  });
}

bool SetClearedSinceSent(const char *name) {
  // Silent for a robot not in the registry: the clear or reset written to it
  // has said so already where it matters, and it has no job to mislead.
  LockHold hold(core::RegistryLock());
  ContextPlace place = Find(name);
  if (place == nullptr) return false;
  RobotContext copy = *place;
  copy.fClearedSinceSent = 1;
  *place = copy;
  return true;
}

bool ForgetLastPlaces(const char *name) {
  return Update("ForgetLastPlaces", name, [](RobotContext &c) {
    c.bLastSource = LOC_NONE;
    c.bLastDestination = LOC_NONE;
  });
}

bool SetBinPosition(const char *name, uint32_t selector, uint32_t location) {
  return Update("SetBinPosition", name, [&](RobotContext &c) {
    // Selector 0 means the input bin; each other value means the other bin.
    if (selector == 0) {
      c.dwInputBin = location;
    } else {
      c.dwOtherBin = location;
    }
  });
}

bool SetCurrentPosition(const char *name, uint32_t location) {
  return Update("SetCurrentPosition", name,
                [&](RobotContext &c) { c.bCurrentPosition = LowByte(location); });
}

bool SetEmptyBinCount(const char *name, int32_t count) {
  return Update("SetEmptyBinCount", name, [&](RobotContext &c) { c.dwEmptyBinCount = count; });
}

bool SetResetEmptyBinCount(const char *name, uint32_t flag) {
  return Update("SetResetEmptyBinCount", name,
                [&](RobotContext &c) { c.fResetEmptyBinCount = flag; });
}

bool SetFirstPickFromRec(const char *name, uint32_t flag) {
  return Update("SetFirstPickFromRec", name, [&](RobotContext &c) { c.fFirstPickFromRec = flag; });
}

bool SetResetRetries(const char *name, uint32_t count) {
  return Update("SetResetRetries", name,
                [&](RobotContext &c) { c.bResetRetries = LowByte(count); });
}

bool SetBusyCount(const char *name, uint32_t count) {
  return Update("SetBusyCount", name, [&](RobotContext &c) { c.bBusyCount = LowByte(count); });
}

bool SetRecoverFromReset(const char *name, uint32_t flag) {
  return Update("SetRecoverFromReset", name,
                [&](RobotContext &c) { c.fRecoverFromReset = flag; });
}

}  // namespace discrobot
