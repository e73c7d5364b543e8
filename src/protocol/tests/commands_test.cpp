/*
 * Compares command frames, option commands, opcode names, disc move locations and pseudo commands
 * with tables written out by hand. The expected values are literals, so a mistake in the library's
 * own arithmetic or lookup cannot hide in the expectation. Opcode tests walk through the values 0
 * to 255 and then try larger numbers to show that the upper 24 bits are dropped. The name tests
 * write through a guarded buffer that exposes a missing terminator or an overrun. The tests share
 * constant tables and no changing state, so they may run in any order.
 */
#include "protocol/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace discrobot {
namespace {

using WireBytes = std::array<uint8_t, 8>;

// Pairs a frame with its eight expected bytes. The name serves as the trace label, which tells the
// failing table row apart when a loop reports an error.
struct FrameCase {
  const char *name;
  CommandFrame frame;
  WireBytes expected;
};

// The wire bytes of every frame the library sends, written out by hand.
const FrameCase kFrames[] = {
    {"CLEAR_ERROR", CLEAR_ERROR, {0x1B, 0x04, 0x09, 0, 0, 0, 0, 0x28}},
    {"MOVE_LEFTBIN_TO_RECORDER", MOVE_LEFTBIN_TO_RECORDER, {0x1B, 0x04, 0x80, 0, 0, 0, 0, 0x9F}},
    {"MOVE_LEFTBIN_TO_PRINTER", MOVE_LEFTBIN_TO_PRINTER, {0x1B, 0x04, 0x81, 0, 0, 0, 0, 0xA0}},
    {"MOVE_LEFTBIN_TO_RIGHTBIN", MOVE_LEFTBIN_TO_RIGHTBIN, {0x1B, 0x04, 0x82, 0, 0, 0, 0, 0xA1}},
    {"MOVE_RIGHTBIN_TO_RECORDER", MOVE_RIGHTBIN_TO_RECORDER, {0x1B, 0x04, 0x83, 0, 0, 0, 0, 0xA2}},
    {"MOVE_RIGHTBIN_TO_PRINTER", MOVE_RIGHTBIN_TO_PRINTER, {0x1B, 0x04, 0x84, 0, 0, 0, 0, 0xA3}},
    {"MOVE_RIGHTBIN_TO_LEFTBIN", MOVE_RIGHTBIN_TO_LEFTBIN, {0x1B, 0x04, 0x85, 0, 0, 0, 0, 0xA4}},
    {"MOVE_RECORDER_TO_PRINTER", MOVE_RECORDER_TO_PRINTER, {0x1B, 0x04, 0x86, 0, 0, 0, 0, 0xA5}},
    {"MOVE_RECORDER_TO_RIGHTBIN", MOVE_RECORDER_TO_RIGHTBIN, {0x1B, 0x04, 0x87, 0, 0, 0, 0, 0xA6}},
    {"MOVE_RECORDER_TO_LEFTBIN", MOVE_RECORDER_TO_LEFTBIN, {0x1B, 0x04, 0x88, 0, 0, 0, 0, 0xA7}},
    {"MOVE_PRINTER_TO_RIGHTBIN", MOVE_PRINTER_TO_RIGHTBIN, {0x1B, 0x04, 0x8A, 0, 0, 0, 0, 0xA9}},
    {"MOVE_PRINTER_TO_LEFTBIN", MOVE_PRINTER_TO_LEFTBIN, {0x1B, 0x04, 0x8B, 0, 0, 0, 0, 0xAA}},
    {"MOVE_PRINTER_TO_REJECT", MOVE_PRINTER_TO_REJECT, {0x1B, 0x04, 0x8C, 0, 0, 0, 0, 0xAB}},
    {"MOVE_TO_LEFT_IN", MOVE_TO_LEFT_IN, {0x1B, 0x04, 0x8D, 0, 0, 0, 0, 0xAC}},
    {"MOVE_TO_PRINTER", MOVE_TO_PRINTER, {0x1B, 0x04, 0x8E, 0, 0, 0, 0, 0xAD}},
    {"MOVE_TO_RECORDER", MOVE_TO_RECORDER, {0x1B, 0x04, 0x8F, 0, 0, 0, 0, 0xAE}},
    {"MOVE_TO_RIGHTBIN", MOVE_TO_RIGHTBIN, {0x1B, 0x04, 0x90, 0, 0, 0, 0, 0xAF}},
    {"MOVE_TO_REJECT", MOVE_TO_REJECT, {0x1B, 0x04, 0x91, 0, 0, 0, 0, 0xB0}},
    {"PICK_DROP_DISC", PICK_DROP_DISC, {0x1B, 0x04, 0x92, 0, 0, 0, 0, 0xB1}},
    {"MOVE_PRINTER_TRAY_OUT", MOVE_PRINTER_TRAY_OUT, {0x1B, 0x04, 0x93, 0, 0, 0, 0, 0xB2}},
    {"MOVE_PRINTER_TRAY_IN", MOVE_PRINTER_TRAY_IN, {0x1B, 0x04, 0x94, 0, 0, 0, 0, 0xB3}},
    {"MOVE_PRINTER_TO_RECORDER", MOVE_PRINTER_TO_RECORDER, {0x1B, 0x04, 0x98, 0, 0, 0, 0, 0xB7}},
    {"CHECK_DISCS_LEFT", CHECK_DISCS_LEFT, {0x1B, 0x04, 0x99, 0, 0, 0, 0, 0xB8}},
    {"QUICK_PICK", QUICK_PICK, {0x1B, 0x04, 0x9A, 0, 0, 0, 0, 0xB9}},
    {"RESET_ROBOTICS", RESET_ROBOTICS, {0x1B, 0x04, 0x05, 0, 0, 0, 0, 0x24}},
    {"PLAIN_OPTIONS", PLAIN_OPTIONS, {0x1B, 0x04, 0x0E, 0, 0, 0, 0, 0x2D}},
};

// Recomputes a frame's checksum independently of the library. The pointer must lead to at least
// seven readable bytes. The sum is taken in an unsigned, since seven bytes can reach 1785, and
// reduced once at the end: CLEAR_ERROR gives 0x1B + 0x04 + 0x09 = 0x28.
uint8_t SumOfFirstSeven(const uint8_t *bytes) {
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 256);
}

// Looks at each frame through its three accessors: the byte array, Opcode(), which has to answer
// byte 2, and data().
TEST(CommandFrames, EveryTableFrameHasItsWireBytes) {
  for (const FrameCase &c : kFrames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame.bytes, c.expected);
    EXPECT_EQ(c.frame.Opcode(), c.expected[2]);
    // data() has to point at the first of eight adjacent bytes, which comparing the array member
    // alone would not prove.
    EXPECT_EQ(std::memcmp(c.frame.data(), c.expected.data(), 8), 0);
  }
}

// Tests the rule instead of the literals: a wrong last byte typed into both the library and the
// table above would pass there but fail here.
TEST(CommandFrames, EveryTableFrameSatisfiesTheChecksumRule) {
  for (const FrameCase &c : kFrames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame.bytes[0], 0x1B);
    EXPECT_EQ(c.frame.bytes[1], 0x04);
    EXPECT_EQ(c.frame.bytes[7], SumOfFirstSeven(c.frame.bytes.data()));
  }
}

TEST(CommandFrames, MakeFrameChecksumWrapsModulo256) {
  // 0x1B + 0x04 + 0xFF * 5 = 0x51A: only the low byte is kept.
  const CommandFrame f = MakeFrame(0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
  EXPECT_EQ(f.bytes, (WireBytes{0x1B, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1A}));
}

// Pins all sixteen bytes, because the two halves follow different rules. The first sums to 0x1B +
// 0x04 + 0x01 + 0x08 = 0x28, its own last byte.
TEST(CommandFrames, TwoFrameSequenceIsWrittenExactlyAsListed) {
  const std::array<uint8_t, 16> expected = {0x1B, 0x04, 0x01, 0x00, 0x08, 0x00, 0x00, 0x28,
                                            0x1B, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33};
  EXPECT_EQ(TWO_FRAME_SEQUENCE, expected);
  // The first half is a proper frame; the second half's last byte is not a
  // checksum and must not have been "corrected" into one.
  EXPECT_EQ(TWO_FRAME_SEQUENCE[7], SumOfFirstSeven(&TWO_FRAME_SEQUENCE[0]));
  // The second half sums to 0x1B + 0x33 = 0x4E, while its last byte is 0x33. Building it with a
  // checksumming helper would change what is sent.
  EXPECT_NE(TWO_FRAME_SEQUENCE[15], SumOfFirstSeven(&TWO_FRAME_SEQUENCE[8]));
}

// The option travels in byte 3, so the checksum is that of the plain frame, 0x2D, plus the option.
// For 0xFF this is 0x12C, of which 0x2C is kept.
TEST(OptionsCommand, CarriesTheOptionByteWithARecomputedChecksum) {
  const struct {
    uint8_t option;
    WireBytes expected;
  } cases[] = {
      {0x00, {0x1B, 0x04, 0x0E, 0x00, 0, 0, 0, 0x2D}},
      {0x02, {0x1B, 0x04, 0x0E, 0x02, 0, 0, 0, 0x2F}},
      {0x03, {0x1B, 0x04, 0x0E, 0x03, 0, 0, 0, 0x30}},
      {0xFF, {0x1B, 0x04, 0x0E, 0xFF, 0, 0, 0, 0x2C}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.option));
    EXPECT_EQ(OptionsCommand(c.option).bytes, c.expected);
  }
  // Covers the whole option range, including the point where the checksum wraps: option 210 gives
  // 0xFF and option 211 gives 0.
  for (int option = 0; option < 256; ++option) {
    const CommandFrame f = OptionsCommand(static_cast<uint8_t>(option));
    EXPECT_EQ(f.bytes[7], static_cast<uint8_t>((0x2D + option) % 256)) << option;
  }
  // Building a command leaves the plain frame as it was.
  EXPECT_EQ(PLAIN_OPTIONS.bytes, (WireBytes{0x1B, 0x04, 0x0E, 0, 0, 0, 0, 0x2D}));
}

// The log names, written out by hand; every opcode not listed is unknown.
const std::map<int, std::string> kNamedOpcodes = {
    {0x00, "NULL"},
    {0x80, "MOVE_LEFTBIN_TO_RECORDER"},
    {0x81, "MOVE_LEFTBIN_TO_PRINTER"},
    {0x82, "MOVE_LEFTBIN_TO_RIGHTBIN"},
    {0x83, "MOVE_RIGHTBIN_TO_RECORDER"},
    {0x84, "MOVE_RIGHTBIN_TO_PRINTER"},
    {0x85, "MOVE_RIGHTBIN_TO_LEFTBIN"},
    {0x86, "MOVE_RECORDER_TO_PRINTER"},
    {0x87, "MOVE_RECORDER_TO_RIGHTBIN"},
    {0x88, "MOVE_RECORDER_TO_LEFTBIN"},
    {0x8A, "MOVE_PRINTER_TO_RIGHTBIN"},
    {0x8B, "MOVE_PRINTER_TO_LEFTBIN"},
    {0x8C, "MOVE_PRINTER_TO_REJECT"},
    {0x8D, "MOVE_TO_LEFT_IN"},
    {0x8E, "MOVE_TO_PRINTER"},
    {0x8F, "MOVE_TO_RECORDER"},
    {0x90, "MOVE_TO_RIGHTBIN"},
    {0x91, "MOVE_TO_REJECT"},
    {0x92, "PICK_DROP_DISC"},
    {0x93, "MOVE_PRINTER_TRAY_OUT"},
    {0x94, "MOVE_PRINTER_TRAY_IN"},
    {0x95, "CHANGE_CARTRIDGE"},
    {0x96, "UNHOOK_PICKER"},
    {0x97, "HOOK_PICKER"},
    {0x98, "MOVE_PRINTER_TO_RECORDER"},
    {0x99, "CHECK_DISCS_LEFT"},
    {0x9A, "QUICK_PICK"},
    {0x9B, "DO_HOVER"},
};

// A 26-byte name buffer followed by guard bytes that must survive.
struct GuardedName {
  // The fill must not be zero. Otherwise an untouched buffer would already look terminated and
  // Terminated() could not fail.
  static constexpr uint8_t kFill = 0xA5;
  std::array<char, kCommandNameSize + 4> buffer;

  // Fills the name area as well as the guard, so a NUL found later must have been written by
  // CommandName.
  GuardedName() { buffer.fill(static_cast<char>(kFill)); }
  // Runs CommandName on the buffer and returns the text before the first NUL. The search stops
  // after kCommandNameSize bytes, so an unterminated name comes back as the full 26 characters
  // instead of reading into the guard.
  std::string Write(uint32_t opcode) {
    CommandName(opcode, buffer.data());
    const char *begin = buffer.data();
    return std::string(begin, std::find(begin, begin + kCommandNameSize, '\0'));
  }
  // Accepts a NUL anywhere in the name area but not in the guard bytes, where it would come too
  // late for a caller with a 26-byte buffer.
  bool Terminated() const {
    return std::memchr(buffer.data(), '\0', kCommandNameSize) != nullptr;
  }
  // Checks the four bytes behind the name area. The cast matters where char is signed: 0xA5 would
  // then read as a negative number and differ from kFill even when untouched.
  bool GuardIntact() const {
    for (size_t i = kCommandNameSize; i < buffer.size(); ++i) {
      if (static_cast<uint8_t>(buffer[i]) != kFill) return false;
    }
    return true;
  }
};

// Checks both ways to get a name, the caller's buffer and CommandNameOf, against one expectation.
// An opcode absent from the map is expected in decimal, so 0x89 becomes "UNKNOWN (137)".
TEST(CommandName, NamesEveryOpcodeWithinTheBuffer) {
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    const auto named = kNamedOpcodes.find(op);
    const std::string expected =
        named != kNamedOpcodes.end() ? named->second : "UNKNOWN (" + std::to_string(op) + ")";
    // A new buffer for each opcode, so that the terminator of an earlier name cannot stand in for
    // a missing one.
    GuardedName name;
    EXPECT_EQ(name.Write(static_cast<uint32_t>(op)), expected);
    EXPECT_TRUE(name.Terminated());
    EXPECT_TRUE(name.GuardIntact());
    EXPECT_EQ(std::string(CommandNameOf(static_cast<uint32_t>(op)).data()), expected);
  }
}

// Being sent as a frame does not give an opcode a name: CLEAR_ERROR and RESET_ROBOTICS are logged
// by number. The option byte plays no part, so both option commands read 14. 0x7F, 0x89 and 0x9C
// border on the named range or fall in its gap.
TEST(CommandName, FramesWithoutANameAreUnknownByDecimalOpcode) {
  const struct {
    uint32_t opcode;
    const char *expected;
  } cases[] = {
      {0x89, "UNKNOWN (137)"},
      {CLEAR_ERROR.Opcode(), "UNKNOWN (9)"},
      {RESET_ROBOTICS.Opcode(), "UNKNOWN (5)"},
      {TWO_FRAME_SEQUENCE[2], "UNKNOWN (1)"},
      {PLAIN_OPTIONS.Opcode(), "UNKNOWN (14)"},
      {OptionsCommand(0x03).Opcode(), "UNKNOWN (14)"},
      {0xFF, "UNKNOWN (255)"},
      {0x7F, "UNKNOWN (127)"},
      {0x9C, "UNKNOWN (156)"},
  };
  for (const auto &c : cases) {
    GuardedName name;
    EXPECT_EQ(name.Write(c.opcode), c.expected) << c.opcode;
  }
}

// The mask applies to the printed number as well as to the lookup: 0x189 is reported as 137, not
// 393.
TEST(CommandName, OnlyTheLowEightBitsCount) {
  const struct {
    uint32_t opcode;
    const char *expected;
  } cases[] = {
      {0x180, "MOVE_LEFTBIN_TO_RECORDER"},
      {0xFFFFFF80u, "MOVE_LEFTBIN_TO_RECORDER"},
      {0x100, "NULL"},
      {0x189, "UNKNOWN (137)"},
      {0xFFFFFFFFu, "UNKNOWN (255)"},
      {0x1098, "MOVE_PRINTER_TO_RECORDER"},
  };
  for (const auto &c : cases) {
    GuardedName name;
    EXPECT_EQ(name.Write(c.opcode), c.expected) << c.opcode;
    EXPECT_TRUE(name.GuardIntact()) << c.opcode;
  }
}

// Both names have 25 characters, which with the NUL use all 26 bytes. A longer name in the table
// would need a larger kCommandNameSize and larger buffers in the callers.
TEST(CommandName, LongestNamesFillTheBufferExactly) {
  for (uint32_t op : {0x83u, 0x87u}) {
    GuardedName name;
    const std::string text = name.Write(op);
    EXPECT_EQ(text.size(), kCommandNameSize - 1) << text;
    EXPECT_EQ(name.buffer[kCommandNameSize - 1], '\0');
    EXPECT_TRUE(name.GuardIntact());
  }
}

// Has no expectation to check: returning without a crash is the pass.
TEST(CommandName, NullBufferIsIgnored) { CommandName(0x80, nullptr); }

// Each pair holds source and destination: 1 recorder, 2 printer, 3 left bin, 4 right bin, 5
// reject. Thus 0x80, left bin to recorder, is {3, 1}. Opcodes that name just one end, such as
// MOVE_TO_PRINTER, are absent from the map and must write neither field.
TEST(CommandLocations, GivesSourceAndDestinationOfEveryMove) {
  const std::map<int, std::pair<uint8_t, uint8_t>> moves = {
      {0x80, {3, 1}}, {0x81, {3, 2}}, {0x82, {3, 4}}, {0x83, {4, 1}}, {0x84, {4, 2}},
      {0x85, {4, 3}}, {0x86, {1, 2}}, {0x87, {1, 4}}, {0x88, {1, 3}}, {0x8A, {2, 4}},
      {0x8B, {2, 3}}, {0x8C, {2, 5}}, {0x98, {2, 1}},
  };
  // Lies outside the location codes 1 to 5 and is not zero, so clearing the fields for an opcode
  // without a move would be noticed too.
  constexpr uint8_t kUntouched = 0xEE;
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    uint8_t source = kUntouched;
    uint8_t destination = kUntouched;
    CommandLocations(static_cast<uint32_t>(op), &source, &destination);
    const auto move = moves.find(op);
    if (move != moves.end()) {
      EXPECT_EQ(source, move->second.first);
      EXPECT_EQ(destination, move->second.second);
    } else {
      EXPECT_EQ(source, kUntouched);
      EXPECT_EQ(destination, kUntouched);
    }
  }
}

TEST(CommandLocations, UsesOnlyTheLowEightBitsAndToleratesMissingFields) {
  uint8_t source = 0;
  uint8_t destination = 0;
  CommandLocations(0x198, &source, &destination);
  EXPECT_EQ(source, LOC_PRINTER);
  EXPECT_EQ(destination, LOC_RECORDER);

  // 0x192 is PICK_DROP_DISC in its low byte, which moves no disc.
  source = destination = 0;
  CommandLocations(0x192, &source, &destination);
  EXPECT_EQ(source, 0);
  EXPECT_EQ(destination, 0);

  // Either pointer may be null, and the other field is still filled in.
  destination = 0;
  CommandLocations(0x8C, nullptr, &destination);
  EXPECT_EQ(destination, LOC_REJECT);
  source = 0;
  CommandLocations(0x8C, &source, nullptr);
  EXPECT_EQ(source, LOC_PRINTER);
}

TEST(PseudoCommand, TextsAreSevenCapitalLettersAndANul) {
  const struct {
    PseudoCommand command;
    const char *text;
  } cases[] = {
      {PSEUDO_INTOREC, "INTOREC"}, {PSEUDO_MVTOINP, "MVTOINP"}, {PSEUDO_INTOPTR, "INTOPTR"},
      {PSEUDO_INTOOUT, "INTOOUT"}, {PSEUDO_HAFTERR, "HAFTERR"},
  };
  // Equal sizes let a pseudo command take the place of a frame wherever eight bytes are passed.
  static_assert(sizeof(PseudoCommand) == sizeof(CommandFrame));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Eight bytes are compared, so the literal's own NUL is checked along with the seven letters.
    EXPECT_EQ(std::memcmp(c.command.data(), c.text, 8), 0);
    for (int i = 0; i < 7; ++i) {
      EXPECT_GE(c.command[i], 'A');
      EXPECT_LE(c.command[i], 'Z');
    }
    EXPECT_EQ(c.command[7], '\0');
    // Told apart from a frame by its first byte.
    EXPECT_NE(static_cast<uint8_t>(c.command[0]), 0x1B);
  }
}

}  // namespace
}  // namespace discrobot
