// The robot's wire as the simulated robot reads it: the 8-byte command
// frames, the table of frames a robot takes, and the status record's two
// forms with their checksum. It is written from the protocol's description
// alone and shares nothing with the library, so a frame the library gets
// wrong is refused here rather than agreed with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace discrobot::sim::wire {

// ---- Command frames ----------------------------------------------------------

// 0x1B, 0x04, opcode, four parameter bytes, checksum (sum of bytes 0..6).
inline constexpr size_t kFrameSize = 8;
using Frame = std::array<uint8_t, kFrameSize>;

// The opcodes of the frames a robot takes.
enum Op : uint8_t {
  TWO_FRAME_SEQUENCE = 0x01,
  RESET_ROBOTICS = 0x05,
  CLEAR_ERROR = 0x09,
  OPTIONS = 0x0E,
  MOVE_LEFTBIN_TO_RECORDER = 0x80,
  MOVE_LEFTBIN_TO_PRINTER = 0x81,
  MOVE_LEFTBIN_TO_RIGHTBIN = 0x82,
  MOVE_RIGHTBIN_TO_RECORDER = 0x83,
  MOVE_RIGHTBIN_TO_PRINTER = 0x84,
  MOVE_RIGHTBIN_TO_LEFTBIN = 0x85,
  MOVE_RECORDER_TO_PRINTER = 0x86,
  MOVE_RECORDER_TO_RIGHTBIN = 0x87,
  MOVE_RECORDER_TO_LEFTBIN = 0x88,
  MOVE_PRINTER_TO_RIGHTBIN = 0x8A,
  MOVE_PRINTER_TO_LEFTBIN = 0x8B,
  MOVE_PRINTER_TO_REJECT = 0x8C,
  MOVE_TO_LEFT_IN = 0x8D,
  MOVE_TO_PRINTER = 0x8E,
  MOVE_TO_RECORDER = 0x8F,
  MOVE_TO_RIGHTBIN = 0x90,
  MOVE_TO_REJECT = 0x91,
  PICK_DROP_DISC = 0x92,
  MOVE_PRINTER_TRAY_OUT = 0x93,
  MOVE_PRINTER_TRAY_IN = 0x94,
  MOVE_PRINTER_TO_RECORDER = 0x98,
  CHECK_DISCS_LEFT = 0x99,
  QUICK_PICK = 0x9A,
};

// Sum of bytes 0..6 modulo 256: what byte 7 of a frame must hold.
uint8_t FrameSum(const uint8_t *frame);

// A frame of the table with its checksum: parameter byte 3 carries the
// option byte of the options frame, byte 4 is 0x08 in the sequence's first
// half; every other parameter byte is 0.
Frame MakeFrame(uint8_t opcode, uint8_t byte3 = 0, uint8_t byte4 = 0);

// The two-frame sequence arrives as one 16-byte write: its first half, then
// this second half, whose last byte is not a sum of the seven before it.
inline constexpr Frame kSequenceSecondHalf = {0x1B, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33};
std::vector<uint8_t> TwoFrameSequence();

// Why the robot refuses these 8 bytes as a frame ("checksum 0x00, not
// 0xA4", "opcode 0x89 is not in the command table", ...), or nothing when
// they are a frame of the table. The second half of the two-frame sequence
// is not a frame on its own: the job reader takes it with its first half.
std::optional<std::string_view> FrameFault(const uint8_t *frame);

// The table's name of an opcode ("MOVE_TO_REJECT", "CLEAR_ERROR", ...), or
// null for an opcode the table does not have.
const char *OpName(uint8_t opcode);
// The opcode of a table name, compared exactly.
std::optional<uint8_t> OpByName(std::string_view name);

// ---- Status record -----------------------------------------------------------

// The record is 90 bytes; older firmware sends 77. Both begin with 0x01, end
// with 0x04 and carry, second to last, the sum of the bytes between the
// first and the checksum byte (1..87, or 1..74 in the older form).
inline constexpr size_t kRecordSize = 90;
inline constexpr size_t kOldRecordSize = 77;

// Offsets in the 90-byte record.
inline constexpr size_t kCartridgeByte = 4;
inline constexpr size_t kLastCommandByte = 68;
inline constexpr size_t kErrorFlagsByte = 69;
inline constexpr size_t kStateByte = 70;
inline constexpr size_t kPrinterTrayByte = 71;
inline constexpr size_t kRecorderTrayByte = 72;
inline constexpr size_t kOptionsByte = 84;

// The one status checksum, for a record of either form (size 90 or 77):
// the sum, modulo 256, of bytes 1 to size - 3.
uint8_t StatusSum(const uint8_t *record, size_t size);
// Writes that sum into the checksum byte, size - 2.
void SealStatus(uint8_t *record, size_t size);
// Where the state letter stands in a record of that size.
size_t StateOffset(size_t size);

// The 90-byte record in the older firmware's 77-byte form, sealed: bytes
// 0..40 stay, 47..72 move to 41..66 and 74..81 to 67..74; the newer bytes
// are left out.
std::vector<uint8_t> ToOldForm(const uint8_t *record);

}  // namespace discrobot::sim::wire
