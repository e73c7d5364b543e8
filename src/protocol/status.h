// The robot's status record: its vocabulary (state and tray letters, error
// flags) and its exchange with the robot's driver.
//
// Every letter and flag bit of the record is named here, and nowhere else
// in the library: the rules that read a status say "the recorder tray is
// open", not "byte 72 is 'O'".
#pragma once

#include <cstdint>

namespace discrobot {

inline constexpr uint32_t kStatusSize = 90;
inline constexpr uint32_t kOldStatusSize = 77;

// Offsets of the bytes the library writes or tests by place.
inline constexpr int kStateByte = 70;

// The first and the last byte of a valid record.
inline constexpr uint8_t kStartOfRecord = 0x01;
inline constexpr uint8_t kEndOfRecord = 0x04;

// The robot's system state, status byte 70. A valid record holds one of the
// three; a query that copied no reply leaves kBusy.
enum class StateLetter : uint8_t {
  kIdle = 'I',
  kBusy = 'B',
  kCoverOpen = 'C',
};

// The printer tray, status byte 71.
enum class PrinterTrayLetter : uint8_t {
  kIn = 'I',
  kOut = 'O',
  kDiscInPrinter = 'D',  // in, with a disc on it
  kUnknown = 'X',
};

// The recorder tray, status byte 72. Which letter a closed tray reads
// depends on the model: 'X' on most, 'I' on some; only kOpen and kClosed
// are acted on.
enum class RecorderTrayLetter : uint8_t {
  kOpen = 'O',
  kClosed = 'X',
  kIn = 'I',
};

// The robot type, status byte 67: 'A' is the type without the extra
// capabilities; every other letter ('E' among them) has them.
inline constexpr uint8_t kRobotTypeWithoutCapabilities = 'A';

// The error flag bits, status byte 69. 0 is no error.
inline constexpr uint8_t kFlagTrayMovement = 0x01;
inline constexpr uint8_t kFlagCartridgeCode = 0x02;
inline constexpr uint8_t kFlagNotPicked = 0x04;
inline constexpr uint8_t kFlagPrinterComm = 0x08;
inline constexpr uint8_t kFlagCartridgeEmpty = 0x10;
inline constexpr uint8_t kFlagNoDisc = 0x20;
inline constexpr uint8_t kFlagArmOrMultiDisc = 0x40;
inline constexpr uint8_t kFlagCarrier = 0x80;

// Every bit of bits is set in flags.
constexpr bool HasAllFlags(uint8_t flags, uint8_t bits) { return (flags & bits) == bits; }
// At least one bit of bits is set in flags.
constexpr bool HasAnyFlag(uint8_t flags, uint8_t bits) { return (flags & bits) != 0; }

// The robot's option bits, status byte 84, which the options command
// writes back whole.
inline constexpr uint8_t kOptionHost = 0x01;  // set and cleared by the host's system actions
inline constexpr uint8_t kOptionInfo = 0x02;  // switched on for the host that gets notices

// The 90-byte status record, addressed by byte offset. Counters are stored
// most significant byte first. Bytes whose meaning the library does not
// know beyond their place keep their place in their name (bStatus3, ...);
// they are passed to the host as they are.
struct RoboStatus {
  uint8_t raw[kStatusSize];

  uint8_t StartByte() const { return raw[0]; }  // kStartOfRecord in a valid record
  uint8_t bStatus3() const { return raw[3]; }
  uint8_t CartridgeId() const { return raw[4]; }
  // The cartridge the record names (1 to 3), its high bit left out.
  uint8_t CartridgeNumber() const { return raw[4] & 0x7F; }
  uint32_t dwCounter1() const { return Counter(5); }
  uint32_t dwCounter2() const { return Counter(9); }
  uint32_t dwCounter3() const { return Counter(13); }
  uint32_t dwCounter4() const { return Counter(17); }
  uint32_t dwCounter5() const { return Counter(37); }
  uint32_t dwCounter6() const { return Counter(41); }
  uint8_t bLevel2() const { return raw[45]; }
  uint8_t bLevel1() const { return raw[46]; }
  uint8_t bStatus47() const { return raw[47]; }
  uint8_t bStatus48() const { return raw[48]; }
  uint8_t bStatus51() const { return raw[51]; }
  const uint8_t *InfoText() const { return raw + 52; }  // 15 characters, not terminated
  uint8_t RobotType() const { return raw[67]; }
  // The opcode of the last command the robot took; OP_NULL after it lost
  // it in a printer reset.
  uint8_t LastCommandReceived() const { return raw[68]; }
  uint8_t ErrorFlags() const { return raw[69]; }
  StateLetter State() const { return static_cast<StateLetter>(raw[kStateByte]); }
  PrinterTrayLetter PrinterTray() const { return static_cast<PrinterTrayLetter>(raw[71]); }
  RecorderTrayLetter RecorderTray() const { return static_cast<RecorderTrayLetter>(raw[72]); }
  uint8_t bStatus73() const { return raw[73]; }
  uint8_t Options() const { return raw[84]; }
  uint8_t Checksum() const { return raw[88]; }
  uint8_t EndByte() const { return raw[89]; }  // kEndOfRecord in a valid record

  // Idle and no error flag set: the robot is done and well.
  bool IdleWithoutError() const { return State() == StateLetter::kIdle && ErrorFlags() == 0; }

  uint32_t Counter(int offset) const {
    return uint32_t{raw[offset]} << 24 | uint32_t{raw[offset + 1]} << 16 |
           uint32_t{raw[offset + 2]} << 8 | uint32_t{raw[offset + 3]};
  }
};

// Sum of bytes 1..87 modulo 256: what byte 88 of a valid record holds.
uint8_t StatusChecksum(const RoboStatus &status);

// Widens an older 77-byte reply into the 90-byte layout.
void ConvertOldStatus(const uint8_t *reply, RoboStatus *status);

// What a status query got from the robot's driver.
enum class StatusReply {
  kValid,     // a valid record stands in *status
  // The driver answered, with no record that can be used: one byte while
  // the printer prints, a reply of another size, or a spoilt record. The
  // robot is there; it only cannot say how it is.
  kAnswered,
  // No exchange got an answer: the printer could not be opened, the request
  // could not be written or the value could not be read (or the robot is
  // not in the registry, so nothing was asked).
  kNoReply,
};

// Reads the robot's status into *status, and says what came back over the
// query's attempts (the best of them). The state reads kBusy whenever no
// reply was copied. An ordinary query (fProbe 0) needs the robot in the
// registry and logs its failures; a probe skips both.
StatusReply ExchangeRobotStatus(const char *name, RoboStatus *status, uint32_t fProbe);

// ExchangeRobotStatus for the callers that need only a valid record: true
// when one was read.
inline bool QueryRobotStatus(const char *name, RoboStatus *status, uint32_t fProbe) {
  return ExchangeRobotStatus(name, status, fProbe) == StatusReply::kValid;
}

}  // namespace discrobot
