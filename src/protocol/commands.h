// The robot's command vocabulary: 8-byte command frames, the command
// table, log names, the options command, pseudo-commands and location codes.
// Constant data and pure lookups only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "discrobot/port.h"

namespace discrobot {

// 0x1B, 0x04, opcode, four parameter bytes, checksum (sum of bytes 0..6).
struct CommandFrame {
  std::array<uint8_t, 8> bytes;
  constexpr uint8_t Opcode() const { return bytes[2]; }
  const uint8_t *data() const { return bytes.data(); }
  friend constexpr bool operator==(const CommandFrame &, const CommandFrame &) = default;
};

constexpr uint8_t FrameChecksum(const uint8_t *bytes) {
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

constexpr CommandFrame MakeFrame(uint8_t opcode, uint8_t p3 = 0, uint8_t p4 = 0, uint8_t p5 = 0,
                                 uint8_t p6 = 0) {
  CommandFrame f{{0x1B, 0x04, opcode, p3, p4, p5, p6, 0}};
  f.bytes[7] = FrameChecksum(f.bytes.data());
  return f;
}

// Opcodes: the public header's, which hosts name the events' opcodes by.
enum Opcode : uint8_t {
  OP_NULL = 0x00,
  OP_TWO_FRAME_SEQUENCE = DISCROBOT_CMD_TWO_FRAME_SEQUENCE,
  OP_RESET_ROBOTICS = DISCROBOT_CMD_RESET_ROBOTICS,
  OP_CLEAR_ERROR = DISCROBOT_CMD_CLEAR_ERROR,
  OP_OPTIONS = DISCROBOT_CMD_OPTIONS,
  OP_MOVE_LEFTBIN_TO_RECORDER = DISCROBOT_CMD_MOVE_LEFTBIN_TO_RECORDER,
  OP_MOVE_LEFTBIN_TO_PRINTER = DISCROBOT_CMD_MOVE_LEFTBIN_TO_PRINTER,
  OP_MOVE_LEFTBIN_TO_RIGHTBIN = DISCROBOT_CMD_MOVE_LEFTBIN_TO_RIGHTBIN,
  OP_MOVE_RIGHTBIN_TO_RECORDER = DISCROBOT_CMD_MOVE_RIGHTBIN_TO_RECORDER,
  OP_MOVE_RIGHTBIN_TO_PRINTER = DISCROBOT_CMD_MOVE_RIGHTBIN_TO_PRINTER,
  OP_MOVE_RIGHTBIN_TO_LEFTBIN = DISCROBOT_CMD_MOVE_RIGHTBIN_TO_LEFTBIN,
  OP_MOVE_RECORDER_TO_PRINTER = DISCROBOT_CMD_MOVE_RECORDER_TO_PRINTER,
  OP_MOVE_RECORDER_TO_RIGHTBIN = DISCROBOT_CMD_MOVE_RECORDER_TO_RIGHTBIN,
  OP_MOVE_RECORDER_TO_LEFTBIN = DISCROBOT_CMD_MOVE_RECORDER_TO_LEFTBIN,
  OP_MOVE_PRINTER_TO_RIGHTBIN = DISCROBOT_CMD_MOVE_PRINTER_TO_RIGHTBIN,
  OP_MOVE_PRINTER_TO_LEFTBIN = DISCROBOT_CMD_MOVE_PRINTER_TO_LEFTBIN,
  OP_MOVE_PRINTER_TO_REJECT = DISCROBOT_CMD_MOVE_PRINTER_TO_REJECT,
  OP_MOVE_TO_LEFT_IN = DISCROBOT_CMD_MOVE_TO_LEFT_IN,
  OP_MOVE_TO_PRINTER = DISCROBOT_CMD_MOVE_TO_PRINTER,
  OP_MOVE_TO_RECORDER = DISCROBOT_CMD_MOVE_TO_RECORDER,
  OP_MOVE_TO_RIGHTBIN = DISCROBOT_CMD_MOVE_TO_RIGHTBIN,
  OP_MOVE_TO_REJECT = DISCROBOT_CMD_MOVE_TO_REJECT,
  OP_PICK_DROP_DISC = DISCROBOT_CMD_PICK_DROP_DISC,
  OP_MOVE_PRINTER_TRAY_OUT = DISCROBOT_CMD_MOVE_PRINTER_TRAY_OUT,
  OP_MOVE_PRINTER_TRAY_IN = DISCROBOT_CMD_MOVE_PRINTER_TRAY_IN,
  OP_CHANGE_CARTRIDGE = DISCROBOT_CMD_CHANGE_CARTRIDGE,
  OP_UNHOOK_PICKER = DISCROBOT_CMD_UNHOOK_PICKER,
  OP_HOOK_PICKER = DISCROBOT_CMD_HOOK_PICKER,
  OP_MOVE_PRINTER_TO_RECORDER = DISCROBOT_CMD_MOVE_PRINTER_TO_RECORDER,
  OP_CHECK_DISCS_LEFT = DISCROBOT_CMD_CHECK_DISCS_LEFT,
  OP_QUICK_PICK = DISCROBOT_CMD_QUICK_PICK,
  OP_DO_HOVER = DISCROBOT_CMD_DO_HOVER,
};

// The command table: every frame the library sends (the options command is
// built from PLAIN_OPTIONS for each send).
inline constexpr CommandFrame CLEAR_ERROR = MakeFrame(OP_CLEAR_ERROR);
inline constexpr CommandFrame MOVE_LEFTBIN_TO_RECORDER = MakeFrame(OP_MOVE_LEFTBIN_TO_RECORDER);
inline constexpr CommandFrame MOVE_LEFTBIN_TO_PRINTER = MakeFrame(OP_MOVE_LEFTBIN_TO_PRINTER);
inline constexpr CommandFrame MOVE_LEFTBIN_TO_RIGHTBIN = MakeFrame(OP_MOVE_LEFTBIN_TO_RIGHTBIN);
inline constexpr CommandFrame MOVE_RIGHTBIN_TO_RECORDER = MakeFrame(OP_MOVE_RIGHTBIN_TO_RECORDER);
inline constexpr CommandFrame MOVE_RIGHTBIN_TO_PRINTER = MakeFrame(OP_MOVE_RIGHTBIN_TO_PRINTER);
inline constexpr CommandFrame MOVE_RIGHTBIN_TO_LEFTBIN = MakeFrame(OP_MOVE_RIGHTBIN_TO_LEFTBIN);
inline constexpr CommandFrame MOVE_RECORDER_TO_PRINTER = MakeFrame(OP_MOVE_RECORDER_TO_PRINTER);
inline constexpr CommandFrame MOVE_RECORDER_TO_RIGHTBIN = MakeFrame(OP_MOVE_RECORDER_TO_RIGHTBIN);
inline constexpr CommandFrame MOVE_RECORDER_TO_LEFTBIN = MakeFrame(OP_MOVE_RECORDER_TO_LEFTBIN);
inline constexpr CommandFrame MOVE_PRINTER_TO_RIGHTBIN = MakeFrame(OP_MOVE_PRINTER_TO_RIGHTBIN);
inline constexpr CommandFrame MOVE_PRINTER_TO_LEFTBIN = MakeFrame(OP_MOVE_PRINTER_TO_LEFTBIN);
inline constexpr CommandFrame MOVE_PRINTER_TO_REJECT = MakeFrame(OP_MOVE_PRINTER_TO_REJECT);
inline constexpr CommandFrame MOVE_TO_LEFT_IN = MakeFrame(OP_MOVE_TO_LEFT_IN);
inline constexpr CommandFrame MOVE_TO_PRINTER = MakeFrame(OP_MOVE_TO_PRINTER);
inline constexpr CommandFrame MOVE_TO_RECORDER = MakeFrame(OP_MOVE_TO_RECORDER);
inline constexpr CommandFrame MOVE_TO_RIGHTBIN = MakeFrame(OP_MOVE_TO_RIGHTBIN);
inline constexpr CommandFrame MOVE_TO_REJECT = MakeFrame(OP_MOVE_TO_REJECT);
inline constexpr CommandFrame PICK_DROP_DISC = MakeFrame(OP_PICK_DROP_DISC);
inline constexpr CommandFrame MOVE_PRINTER_TRAY_OUT = MakeFrame(OP_MOVE_PRINTER_TRAY_OUT);
inline constexpr CommandFrame MOVE_PRINTER_TRAY_IN = MakeFrame(OP_MOVE_PRINTER_TRAY_IN);
inline constexpr CommandFrame MOVE_PRINTER_TO_RECORDER = MakeFrame(OP_MOVE_PRINTER_TO_RECORDER);
inline constexpr CommandFrame CHECK_DISCS_LEFT = MakeFrame(OP_CHECK_DISCS_LEFT);
inline constexpr CommandFrame QUICK_PICK = MakeFrame(OP_QUICK_PICK);
inline constexpr CommandFrame RESET_ROBOTICS = MakeFrame(OP_RESET_ROBOTICS);
inline constexpr CommandFrame PLAIN_OPTIONS = MakeFrame(OP_OPTIONS);

// Written as one 16-byte job, exactly as listed: the second half's last
// byte is not a checksum of the seven before it.
inline constexpr std::array<uint8_t, 16> TWO_FRAME_SEQUENCE = {
    0x1B, 0x04, 0x01, 0x00, 0x08, 0x00, 0x00, 0x28,
    0x1B, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33};

// The options command: PLAIN_OPTIONS carrying the option byte to set.
constexpr CommandFrame OptionsCommand(uint8_t option_byte) {
  return MakeFrame(OP_OPTIONS, option_byte);
}

// Pseudo-commands: 8-byte queue entries of seven letters and a NUL that
// stand where a frame would and never reach the robot.
using PseudoCommand = std::array<char, 8>;
inline constexpr PseudoCommand PSEUDO_INTOREC = {'I', 'N', 'T', 'O', 'R', 'E', 'C', '\0'};
inline constexpr PseudoCommand PSEUDO_MVTOINP = {'M', 'V', 'T', 'O', 'I', 'N', 'P', '\0'};
inline constexpr PseudoCommand PSEUDO_INTOPTR = {'I', 'N', 'T', 'O', 'P', 'T', 'R', '\0'};
inline constexpr PseudoCommand PSEUDO_INTOOUT = {'I', 'N', 'T', 'O', 'O', 'U', 'T', '\0'};
inline constexpr PseudoCommand PSEUDO_HAFTERR = {'H', 'A', 'F', 'T', 'E', 'R', 'R', '\0'};

// Internal location codes.
enum LocationCode : uint8_t {
  LOC_NONE = 0,
  LOC_RECORDER = 1,
  LOC_PRINTER = 2,
  LOC_LEFT_BIN = 3,
  LOC_RIGHT_BIN = 4,
  LOC_REJECT = 5,
};

// Room CommandName needs: the longest name has 25 characters.
inline constexpr std::size_t kCommandNameSize = 26;

// Writes the log name of the opcode's low 8 bits into name (at least
// kCommandNameSize bytes): "NULL", a table name, or "UNKNOWN (%i)".
void CommandName(uint32_t opcode, char *name);

// The name as a value, for log lines.
std::array<char, kCommandNameSize> CommandNameOf(uint32_t opcode);

// For an opcode of the last-command location table writes its source and
// destination; for any other opcode touches neither.
void CommandLocations(uint32_t opcode, uint8_t *source, uint8_t *destination);

}  // namespace discrobot
