// The robot's status record and its exchange with the robot's driver.
#pragma once

#include <cstdint>

namespace discrobot {

inline constexpr uint32_t kStatusSize = 90;
inline constexpr uint32_t kOldStatusSize = 77;

// The 90-byte status record, addressed by byte offset. Counters are stored
// most significant byte first.
struct RoboStatus {
  uint8_t raw[kStatusSize];

  uint8_t bSOH() const { return raw[0]; }
  uint8_t bStatus3() const { return raw[3]; }
  uint8_t bCartridgeId() const { return raw[4]; }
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
  const uint8_t *szInfoText() const { return raw + 52; }  // 15 characters, not terminated
  uint8_t bRobotType() const { return raw[67]; }
  uint8_t bLastCmdReq() const { return raw[68]; }
  uint8_t bErrorFlags() const { return raw[69]; }
  uint8_t bSystemState() const { return raw[70]; }
  uint8_t bPrinterTray() const { return raw[71]; }
  uint8_t bStatus72() const { return raw[72]; }
  uint8_t bStatus73() const { return raw[73]; }
  uint8_t bOptions() const { return raw[84]; }
  uint8_t bChecksum() const { return raw[88]; }
  uint8_t bEOT() const { return raw[89]; }

  uint32_t Counter(int offset) const {
    return uint32_t{raw[offset]} << 24 | uint32_t{raw[offset + 1]} << 16 |
           uint32_t{raw[offset + 2]} << 8 | uint32_t{raw[offset + 3]};
  }
};

// Sum of bytes 1..87 modulo 256: what byte 88 of a valid record holds.
uint8_t StatusChecksum(const RoboStatus &status);

// Widens an older 77-byte reply into the 90-byte layout.
void ConvertOldStatus(const uint8_t *reply, RoboStatus *status);

// Reads the robot's status into *status. Answers 1 when a valid record was
// read. Byte 70 reads 'B' whenever no reply was copied. An ordinary query
// (fProbe 0) needs the robot in the registry and logs its failures; a probe
// skips both.
uint32_t QueryRobotStatus(const char *name, RoboStatus *status, uint32_t fProbe);

}  // namespace discrobot
