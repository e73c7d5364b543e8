/*
 * Copies the fields of the host's structures into a Members object, so that a recorded call shows
 * their contents. Each function opens an object under the caller's key, adds the fields under
 * their own names and closes it, leaving the caller at the level where it began.
 */
#include "api/record_call.h"

namespace discrobot {

// The record comes by reference, so a caller holding a pointer that may be null tests it first.
void StatusMembers(Members &m, const char *key, const RobotStatusRecord &r) noexcept {
  m.Open(key)
      .Num("dwSystemState", r.dwSystemState)
      .Num("dwSystemError", r.dwSystemError)
      .Num("dwCounterMax", r.dwCounterMax)
      .Num("dwCounter4", r.dwCounter4)
      .Num("dwFixedValue1", r.dwFixedValue1)
      .Num("dwFixedValue2", r.dwFixedValue2)
      .Close();
}

// The fields are listed by hand: one added to the record stays out of the recording until it is
// added here.
void Status2Members(Members &m, const char *key, const RobotStatus2Record &r) noexcept {
  m.Open(key)
      .Num("dwStatus3", r.dwStatus3)
      .Num("dwLevel1", r.dwLevel1)
      .Num("dwLevel2", r.dwLevel2)
      .Num("dwFixed1", r.dwFixed1)
      .Num("dwFixed2", r.dwFixed2)
      .Num("dwFixed3", r.dwFixed3)
      .Num("dwCounter5", r.dwCounter5)
      .Num("dwCounter6", r.dwCounter6)
      .Num("dwStatus47", r.dwStatus47)
      .Num("dwStatus48", r.dwStatus48)
      .Num("dwPrinterTray", r.dwPrinterTray)
      .Num("dwStatus72", r.dwStatus72)
      .Num("dwStatus73", r.dwStatus73)
      .Close();
}

void InfoMembers(Members &m, const char *key, const RobotInfoRecord &r) noexcept {
  // The sizeof bounds hold only while the text fields are arrays; for a pointer they would give
  // the pointer's own size.
  m.Open(key)
      .Str("szRobotName", r.szRobotName, sizeof r.szRobotName)
      .Num("dwModelKind", r.dwModelKind)
      .Num("fCapability1", r.fCapability1)
      .Num("dwInfoConst1", r.dwInfoConst1)
      .Num("dwInfoConst2", r.dwInfoConst2)
      .Num("fCapability2", r.fCapability2)
      .Num("fCapability3", r.fCapability3)
      .Str("szInfoText", r.szInfoText, sizeof r.szInfoText)
      .Num("dwInfoConst3", r.dwInfoConst3)
      .Num("dwInfoConst4", r.dwInfoConst4)
      .Num("fBaseModel", r.fBaseModel)
      .Close();
}

void DriverFileMembers(Members &m, const char *key, const DriverFileRecord &r) noexcept {
  m.Open(key)
      .Num("dwZero", r.dwZero)
      .Str("szDriverFile", r.szDriverFile, sizeof r.szDriverFile)
      .Close();
}

void Info2Members(Members &m, const char *key, const RobotInfo2Record &r) noexcept {
  m.Open(key).OpenArray("dwValue");
  // Array elements carry no key, so values 3 and 7 are recorded as dwValue: [3, 7].
  for (const uint32_t value : r.dwValue) m.Num(nullptr, value);
  m.CloseArray().Close();
}

void SettingsMembers(Members &m, const char *key, const PrinterSettings *s) noexcept {
  // A null pointer is recorded as null under the key, which keeps it distinct from settings that
  // are all zero.
  if (s == nullptr) {
    m.Null(key);
    return;
  }
  m.Open(key)
      .Num("Resolution", s->Resolution)
      .Num("InnerDiameter", s->InnerDiameter)
      .Num("OuterMargin", s->OuterMargin)
      .Close();
}

}  // namespace discrobot
