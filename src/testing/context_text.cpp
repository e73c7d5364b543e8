/*
 * Writes a robot's context as name=value lines, in a fixed field order, so two records can be
 * compared as plain strings. Each queue slot gets one line holding its bytes, and the cancel event
 * is reduced to whether there is one, so two contexts with different events still give the same
 * text.
 */
#include "testing/context_text.h"

#include <sstream>

namespace discrobot::testing {

std::string ContextText(const RobotContext &c) {
  std::ostringstream out;
  out << "szRobotName=" << c.szRobotName << "\n"
      << "fKioskMode=" << c.fKioskMode << "\n"
      << "dwSystemError=" << c.dwSystemError << "\n"
      << "dwSystemState=" << c.dwSystemState << "\n";
  for (int slot = 0; slot < kQueueSlots; ++slot) {
    out << "Queue[" << slot << "]=";
    // unsigned{} makes a byte print as a number; streamed as it is, a character-sized value comes
    // out as a character, and a 0 would put a NUL into the text.
    for (int i = 0; i < kQueueSlotSize; ++i) out << ' ' << unsigned{c.Queue[slot][i]};
    out << "\n";
  }
  out << "fAutoInput=" << c.fAutoInput << "\n"
      << "dwQueueCount=" << c.dwQueueCount << "\n"
      << "bLastErrorFlags=" << unsigned{c.bLastErrorFlags} << "\n"
      << "dwEmptyBinCount=" << c.dwEmptyBinCount << "\n"
      << "dwInputBin=" << c.dwInputBin << "\n"
      << "dwOtherBin=" << c.dwOtherBin << "\n"
      << "bCurrentPosition=" << unsigned{c.bCurrentPosition} << "\n"
      << "fFirstPickFromRec=" << c.fFirstPickFromRec << "\n"
      << "bResetRetries=" << unsigned{c.bResetRetries} << "\n"
      << "fExtendedModel=" << c.fExtendedModel << "\n"
      << "dwPickBackup=" << c.dwPickBackup << "\n"
      << "fResetEmptyBinCount=" << c.fResetEmptyBinCount << "\n"
      << "bBusyCount=" << unsigned{c.bBusyCount} << "\n"
      << "bLastCommandSent=" << unsigned{c.bLastCommandSent} << "\n"
      << "bLastSource=" << unsigned{c.bLastSource} << "\n"
      << "bLastDestination=" << unsigned{c.bLastDestination} << "\n"
      << "fRecoverFromReset=" << c.fRecoverFromReset << "\n"
      << "dwModelKind=" << c.dwModelKind << "\n"
      << "fJobRunning=" << c.fJobRunning << "\n"
      << "hCancelCmdEvent=" << (c.hCancelCmdEvent ? "set" : "none") << "\n";
  return out.str();
}

}  // namespace discrobot::testing
