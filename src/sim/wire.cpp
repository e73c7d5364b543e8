// The wire table of the simulated robot.
#include "sim/wire.h"

#include <algorithm>
#include <cstring>

namespace discrobot::sim::wire {

namespace {

// Which parameter bytes a frame of the table may carry.
enum class Params {
  None,        // all four are 0
  OptionByte,  // byte 3 is the option byte to set, 4..6 are 0
  Sequence,    // byte 4 is 0x08, 3, 5 and 6 are 0
};

// One accepted opcode, its printable name and the rule FrameFault applies to its parameter bytes.
struct Entry {
  uint8_t opcode;
  const char *name;
  Params params;
};

// Adding an opcode here makes FrameFault accept it and both name lookups know it; an enumerator in
// Op alone does neither.
constexpr Entry kTable[] = {
    {TWO_FRAME_SEQUENCE, "TWO_FRAME_SEQUENCE", Params::Sequence},
    {RESET_ROBOTICS, "RESET_ROBOTICS", Params::None},
    {CLEAR_ERROR, "CLEAR_ERROR", Params::None},
    {OPTIONS, "OPTIONS", Params::OptionByte},
    {MOVE_LEFTBIN_TO_RECORDER, "MOVE_LEFTBIN_TO_RECORDER", Params::None},
    {MOVE_LEFTBIN_TO_PRINTER, "MOVE_LEFTBIN_TO_PRINTER", Params::None},
    {MOVE_LEFTBIN_TO_RIGHTBIN, "MOVE_LEFTBIN_TO_RIGHTBIN", Params::None},
    {MOVE_RIGHTBIN_TO_RECORDER, "MOVE_RIGHTBIN_TO_RECORDER", Params::None},
    {MOVE_RIGHTBIN_TO_PRINTER, "MOVE_RIGHTBIN_TO_PRINTER", Params::None},
    {MOVE_RIGHTBIN_TO_LEFTBIN, "MOVE_RIGHTBIN_TO_LEFTBIN", Params::None},
    {MOVE_RECORDER_TO_PRINTER, "MOVE_RECORDER_TO_PRINTER", Params::None},
    {MOVE_RECORDER_TO_RIGHTBIN, "MOVE_RECORDER_TO_RIGHTBIN", Params::None},
    {MOVE_RECORDER_TO_LEFTBIN, "MOVE_RECORDER_TO_LEFTBIN", Params::None},
    {MOVE_PRINTER_TO_RIGHTBIN, "MOVE_PRINTER_TO_RIGHTBIN", Params::None},
    {MOVE_PRINTER_TO_LEFTBIN, "MOVE_PRINTER_TO_LEFTBIN", Params::None},
    {MOVE_PRINTER_TO_REJECT, "MOVE_PRINTER_TO_REJECT", Params::None},
    {MOVE_TO_LEFT_IN, "MOVE_TO_LEFT_IN", Params::None},
    {MOVE_TO_PRINTER, "MOVE_TO_PRINTER", Params::None},
    {MOVE_TO_RECORDER, "MOVE_TO_RECORDER", Params::None},
    {MOVE_TO_RIGHTBIN, "MOVE_TO_RIGHTBIN", Params::None},
    {MOVE_TO_REJECT, "MOVE_TO_REJECT", Params::None},
    {PICK_DROP_DISC, "PICK_DROP_DISC", Params::None},
    {MOVE_PRINTER_TRAY_OUT, "MOVE_PRINTER_TRAY_OUT", Params::None},
    {MOVE_PRINTER_TRAY_IN, "MOVE_PRINTER_TRAY_IN", Params::None},
    {MOVE_PRINTER_TO_RECORDER, "MOVE_PRINTER_TO_RECORDER", Params::None},
    {CHECK_DISCS_LEFT, "CHECK_DISCS_LEFT", Params::None},
    {QUICK_PICK, "QUICK_PICK", Params::None},
};

const Entry *Find(uint8_t opcode) {
  for (const Entry &e : kTable)
    if (e.opcode == opcode) return &e;
  return nullptr;
}

}  // namespace

// Reads bytes 0 to 6 and leaves out the checksum byte, so it serves both for filling and for
// checking a frame. An options frame with byte 3 at 0xFF sums to 0x12C, which is cut to 0x2C.
uint8_t FrameSum(const uint8_t *frame) {
  unsigned sum = 0;
  for (size_t i = 0; i < 7; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

// Does not look the opcode up, so a frame built for an unknown one still gets a correct checksum
// and is refused only by FrameFault.
Frame MakeFrame(uint8_t opcode, uint8_t byte3, uint8_t byte4) {
  Frame f{0x1B, 0x04, opcode, byte3, byte4, 0, 0, 0};
  f[7] = FrameSum(f.data());
  return f;
}

// The first half sums to 0x1B + 0x04 + 0x01 + 0x08 = 0x28. The second half is copied as it stands,
// because FrameSum would not give its last byte.
std::vector<uint8_t> TwoFrameSequence() {
  const Frame first = MakeFrame(TWO_FRAME_SEQUENCE, 0, 0x08);
  std::vector<uint8_t> bytes(2 * kFrameSize);
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(kSequenceSecondHalf.begin(), kSequenceSecondHalf.end(), bytes.begin() + kFrameSize);
  return bytes;
}

// Needs 8 readable bytes and reports the first fault found. The texts are literals, so the
// returned view stays valid.
std::optional<std::string_view> FrameFault(const uint8_t *frame) {
  if (frame[0] != 0x1B) return "first byte is not 0x1B";
  if (frame[1] != 0x04) return "second byte is not 0x04";
  // Checked before the opcode, so a frame with a damaged opcode byte is normally reported as a
  // checksum fault.
  if (frame[7] != FrameSum(frame)) return "checksum is not the sum of bytes 0 to 6";
  const Entry *e = Find(frame[2]);
  if (!e) return "opcode is not in the command table";
  const bool zero3 = frame[3] == 0, zero5 = frame[5] == 0 && frame[6] == 0;
  bool fits = false;
  switch (e->params) {
    case Params::None: fits = zero3 && frame[4] == 0 && zero5; break;
    // Byte 3 is left unchecked here, so any option value passes.
    case Params::OptionByte: fits = frame[4] == 0 && zero5; break;
    case Params::Sequence: fits = zero3 && frame[4] == 0x08 && zero5; break;
  }
  if (!fits) return "parameter bytes are not the table's";
  return std::nullopt;
}

// The name is a literal from the table, so the caller may keep the pointer and must not free it.
const char *OpName(uint8_t opcode) {
  const Entry *e = Find(opcode);
  return e ? e->name : nullptr;
}

std::optional<uint8_t> OpByName(std::string_view name) {
  for (const Entry &e : kTable)
    if (name == e.name) return e.opcode;
  return std::nullopt;
}

uint8_t StatusSum(const uint8_t *record, size_t size) {
  unsigned sum = 0;
  // Writing the bound as i + 2 < size avoids the unsigned wrap of size - 2 for sizes below 2. For
  // 90 bytes the last index is 87, for 77 it is 74.
  for (size_t i = 1; i + 2 < size; ++i) sum += record[i];
  return static_cast<uint8_t>(sum);
}

// size must be at least 2. Call it after the last change to the record, since a later edit of a
// summed byte makes the checksum stale.
void SealStatus(uint8_t *record, size_t size) { record[size - 2] = StatusSum(record, size); }

// The state byte moves from 70 to 64 in the older form; any size other than 77 is treated as the
// full record.
size_t StateOffset(size_t size) {
  // 47..72 of the full record stand at 41..66 in the older form.
  return size == kOldRecordSize ? kStateByte - 6 : kStateByte;
}

// record must have at least 82 readable bytes, as the last copy ends at byte 81. The ranges must
// agree with StateOffset: byte 70 lands at 41 + (70 - 47) = 64.
std::vector<uint8_t> ToOldForm(const uint8_t *record) {
  std::vector<uint8_t> old(kOldRecordSize, 0);
  std::memcpy(old.data(), record, 41);
  std::memcpy(old.data() + 41, record + 47, 26);
  std::memcpy(old.data() + 67, record + 74, 8);
  old[76] = 0x04;
  // The checksum is computed afresh over the moved bytes, because the full record's sum also
  // covers bytes that were dropped.
  SealStatus(old.data(), old.size());
  return old;
}

}  // namespace discrobot::sim::wire
