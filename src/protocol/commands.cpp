/*
 * Turns opcodes into log names and into the source and destination of a disc move, using two
 * constant tables. Both lookups use only the low 8 bits of the opcode and keep no state between
 * calls. Names are found by index and moves by a search on the opcode, so only the name table
 * depends on its order.
 */
#include "protocol/commands.h"

#include <cstdio>

namespace discrobot {
namespace {

// These bounds size kNames and guard its index: 0x9B - 0x80 + 1 gives 28 entries. Raising the last
// one without adding a name leaves a null entry, which is logged as unknown.
constexpr uint8_t kFirstNamedOpcode = 0x80;
constexpr uint8_t kLastNamedOpcode = 0x9B;

// Log names of 0x80..0x9B, indexed from 0x80; 0x89 has none.
constexpr const char *kNames[kLastNamedOpcode - kFirstNamedOpcode + 1] = {
    "MOVE_LEFTBIN_TO_RECORDER",   // 0x80
    "MOVE_LEFTBIN_TO_PRINTER",    // 0x81
    "MOVE_LEFTBIN_TO_RIGHTBIN",   // 0x82
    "MOVE_RIGHTBIN_TO_RECORDER",  // 0x83
    "MOVE_RIGHTBIN_TO_PRINTER",   // 0x84
    "MOVE_RIGHTBIN_TO_LEFTBIN",   // 0x85
    "MOVE_RECORDER_TO_PRINTER",   // 0x86
    "MOVE_RECORDER_TO_RIGHTBIN",  // 0x87
    "MOVE_RECORDER_TO_LEFTBIN",   // 0x88
    nullptr,                      // 0x89
    "MOVE_PRINTER_TO_RIGHTBIN",   // 0x8A
    "MOVE_PRINTER_TO_LEFTBIN",    // 0x8B
    "MOVE_PRINTER_TO_REJECT",     // 0x8C
    "MOVE_TO_LEFT_IN",            // 0x8D
    "MOVE_TO_PRINTER",            // 0x8E
    "MOVE_TO_RECORDER",           // 0x8F
    "MOVE_TO_RIGHTBIN",           // 0x90
    "MOVE_TO_REJECT",             // 0x91
    "PICK_DROP_DISC",             // 0x92
    "MOVE_PRINTER_TRAY_OUT",      // 0x93
    "MOVE_PRINTER_TRAY_IN",       // 0x94
    "CHANGE_CARTRIDGE",           // 0x95
    "UNHOOK_PICKER",              // 0x96
    "HOOK_PICKER",                // 0x97
    "MOVE_PRINTER_TO_RECORDER",   // 0x98
    "CHECK_DISCS_LEFT",           // 0x99
    "QUICK_PICK",                 // 0x9A
    "DO_HOVER",                   // 0x9B
};

// Every name, with its terminator, must fit the caller's buffer.
constexpr bool NamesFit() {
  for (const char *name : kNames) {
    if (name == nullptr) continue;
    size_t length = 0;
    while (name[length] != '\0') ++length;
    if (length + 1 > kCommandNameSize) return false;
  }
  return true;
}
static_assert(NamesFit(), "a command name does not fit kCommandNameSize");

// One row per command that names both ends of its move. Commands such as MOVE_TO_PRINTER name no
// source and have no row.
struct MoveLocations {
  uint8_t opcode;
  uint8_t source;
  uint8_t destination;
};

// Where each disc-moving command takes its disc from and puts it to.
constexpr MoveLocations kMoves[] = {
    {OP_MOVE_LEFTBIN_TO_RECORDER, LOC_LEFT_BIN, LOC_RECORDER},
    {OP_MOVE_LEFTBIN_TO_PRINTER, LOC_LEFT_BIN, LOC_PRINTER},
    {OP_MOVE_LEFTBIN_TO_RIGHTBIN, LOC_LEFT_BIN, LOC_RIGHT_BIN},
    {OP_MOVE_RIGHTBIN_TO_RECORDER, LOC_RIGHT_BIN, LOC_RECORDER},
    {OP_MOVE_RIGHTBIN_TO_PRINTER, LOC_RIGHT_BIN, LOC_PRINTER},
    {OP_MOVE_RIGHTBIN_TO_LEFTBIN, LOC_RIGHT_BIN, LOC_LEFT_BIN},
    {OP_MOVE_RECORDER_TO_PRINTER, LOC_RECORDER, LOC_PRINTER},
    {OP_MOVE_RECORDER_TO_RIGHTBIN, LOC_RECORDER, LOC_RIGHT_BIN},
    {OP_MOVE_RECORDER_TO_LEFTBIN, LOC_RECORDER, LOC_LEFT_BIN},
    {OP_MOVE_PRINTER_TO_RIGHTBIN, LOC_PRINTER, LOC_RIGHT_BIN},
    {OP_MOVE_PRINTER_TO_LEFTBIN, LOC_PRINTER, LOC_LEFT_BIN},
    {OP_MOVE_PRINTER_TO_REJECT, LOC_PRINTER, LOC_REJECT},
    {OP_MOVE_PRINTER_TO_RECORDER, LOC_PRINTER, LOC_RECORDER},
};

}  // namespace

void CommandName(uint32_t opcode, char *name) {
  if (name == nullptr) return;
  // Higher bits are dropped, so 0x180 is named like 0x80.
  const uint8_t op = static_cast<uint8_t>(opcode & 0xFF);
  const char *text = nullptr;
  if (op == OP_NULL) {
    text = "NULL";
  } else if (op >= kFirstNamedOpcode && op <= kLastNamedOpcode) {
    // Still null for 0x89, which then falls through to the numeric form, "UNKNOWN (137)".
    text = kNames[op - kFirstNamedOpcode];
  }
  if (text != nullptr) {
    std::snprintf(name, kCommandNameSize, "%s", text);
  } else {
    std::snprintf(name, kCommandNameSize, "UNKNOWN (%i)", static_cast<int>(op));
  }
}

// The caller owns the returned array, so no buffer is shared between threads or calls; a pointer
// from data() lasts only as long as that array.
std::array<char, kCommandNameSize> CommandNameOf(uint32_t opcode) {
  std::array<char, kCommandNameSize> name{};
  CommandName(opcode, name.data());
  return name;
}

// Either pointer may be null when the caller wants just one end. Without a matching row nothing is
// written, so the caller must set its variables beforehand.
void CommandLocations(uint32_t opcode, uint8_t *source, uint8_t *destination) {
  const uint8_t op = static_cast<uint8_t>(opcode & 0xFF);
  for (const MoveLocations &move : kMoves) {
    if (move.opcode != op) continue;
    if (source != nullptr) *source = move.source;
    if (destination != nullptr) *destination = move.destination;
    return;
  }
}

}  // namespace discrobot
