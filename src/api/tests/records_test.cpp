// The records that cross the library's boundary keep the byte layout a host
// compiled against them expects.
#include <gtest/gtest.h>

#include <cstddef>

#include "discrobot/robot.h"

namespace discrobot {
namespace {

// One row of the layout table: what the compiler gives for a member beside the numbers a host
// relies on.
struct Field {
  const char *name;
  size_t offset;
  size_t size;
  size_t expected_offset;
  size_t expected_size;
};

// The name is built from the macro arguments, so a failure prints for example
// RobotInfoRecord.szInfoText. sizeof takes the member without an object, so no record has to be
// created.
#define FIELD(Record, member, at, width) \
  Field{#Record "." #member, offsetof(Record, member), sizeof(Record::member), at, width}

TEST(RecordsTest, FieldsSitAtTheirOffsets) {
  // Rows need not cover a whole record: RobotInfoRecord starts here at 4, and its bytes 144 to 147
  // and 156 to 195 have no row.
  const Field fields[] = {
      FIELD(RobotStatusRecord, dwSystemState, 0, 4),
      FIELD(RobotStatusRecord, dwSystemError, 4, 4),
      FIELD(RobotStatusRecord, dwCounterMax, 8, 4),
      FIELD(RobotStatusRecord, dwCounter4, 12, 4),
      FIELD(RobotStatusRecord, dwFixedValue1, 16, 4),
      FIELD(RobotStatusRecord, dwFixedValue2, 20, 4),
      FIELD(RobotInfoRecord, szRobotName, 4, 100),
      FIELD(RobotInfoRecord, dwModelKind, 104, 4),
      FIELD(RobotInfoRecord, fCapability1, 108, 4),
      FIELD(RobotInfoRecord, dwInfoConst1, 112, 4),
      FIELD(RobotInfoRecord, dwInfoConst2, 116, 4),
      FIELD(RobotInfoRecord, fCapability2, 120, 4),
      FIELD(RobotInfoRecord, fCapability3, 124, 4),
      FIELD(RobotInfoRecord, szInfoText, 128, 16),
      FIELD(RobotInfoRecord, dwInfoConst3, 148, 4),
      FIELD(RobotInfoRecord, dwInfoConst4, 152, 4),
      FIELD(RobotInfoRecord, fBaseModel, 196, 4),
      FIELD(DriverFileRecord, dwZero, 0, 4),
      FIELD(DriverFileRecord, szDriverFile, 264, 275),
      FIELD(RobotInfo2Record, dwValue, 0, 92),
      FIELD(PrinterSettings, Resolution, 0, 4),
      FIELD(PrinterSettings, InnerDiameter, 4, 4),
      FIELD(PrinterSettings, OuterMargin, 8, 4),
      FIELD(RobotStatus2Record, dwStatus3, 0, 4),
      FIELD(RobotStatus2Record, dwPrinterTray, 40, 4),
      FIELD(RobotStatus2Record, dwStatus73, 48, 4),
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows which members
  // moved.
  for (const Field &f : fields) {
    EXPECT_EQ(f.offset, f.expected_offset) << f.name;
    EXPECT_EQ(f.size, f.expected_size) << f.name;
  }
}

TEST(RecordsTest, RecordsHaveTheirSizes) {
  EXPECT_EQ(sizeof(RobotStatusRecord), 24u);
  // The last row above, fBaseModel, ends at 196 + 4 = 200, so nothing may follow it.
  EXPECT_EQ(sizeof(RobotInfoRecord), 200u);
  // The path ends at byte 538 at the latest; the last byte is padding.
  EXPECT_EQ(offsetof(DriverFileRecord, szDriverFile) + sizeof(DriverFileRecord::szDriverFile), 539u);
  EXPECT_EQ(sizeof(DriverFileRecord), 540u);
  // 92 bytes are 23 values of 4 bytes.
  EXPECT_EQ(sizeof(RobotInfo2Record), 92u);
  EXPECT_EQ(sizeof(PrinterSettings), 12u);
  EXPECT_EQ(sizeof(RobotStatus2Record), 52u);
}

}  // namespace
}  // namespace discrobot
