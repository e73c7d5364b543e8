// The movement jobs and what the robot must receive for each. Beside the
// job's own entries a list holds what the worker's stages write on their
// own: the printer tray moved out before a pick or drop at the printer,
// the two frames after a pick or drop while the recorder tray is not open,
// the error cleared after a pick that found nothing.
#include "job_cases.h"

#include <cstdio>

#include "discrobot/robot.h"

namespace discrobot::bench {

std::string CommandNames(const std::vector<uint8_t> &opcodes) {
  static const struct {
    uint8_t op;
    const char *name;
  } kNames[] = {
      {kTwoFrames, "TWO_FRAME_SEQUENCE"},
      {kClearError, "CLEAR_ERROR"},
      {kLeftBinToRecorder, "MOVE_LEFTBIN_TO_RECORDER"},
      {kLeftBinToPrinter, "MOVE_LEFTBIN_TO_PRINTER"},
      {kLeftBinToRightBin, "MOVE_LEFTBIN_TO_RIGHTBIN"},
      {kRightBinToRecorder, "MOVE_RIGHTBIN_TO_RECORDER"},
      {kRightBinToPrinter, "MOVE_RIGHTBIN_TO_PRINTER"},
      {kRightBinToLeftBin, "MOVE_RIGHTBIN_TO_LEFTBIN"},
      {kRecorderToPrinter, "MOVE_RECORDER_TO_PRINTER"},
      {kRecorderToRightBin, "MOVE_RECORDER_TO_RIGHTBIN"},
      {kRecorderToLeftBin, "MOVE_RECORDER_TO_LEFTBIN"},
      {kPrinterToRightBin, "MOVE_PRINTER_TO_RIGHTBIN"},
      {kPrinterToReject, "MOVE_PRINTER_TO_REJECT"},
      {kToPrinter, "MOVE_TO_PRINTER"},
      {kToRecorder, "MOVE_TO_RECORDER"},
      {kToRightBin, "MOVE_TO_RIGHTBIN"},
      {kToReject, "MOVE_TO_REJECT"},
      {kPickDrop, "PICK_DROP_DISC"},
      {kTrayOut, "MOVE_PRINTER_TRAY_OUT"},
      {kTrayIn, "MOVE_PRINTER_TRAY_IN"},
      {kQuickPick, "QUICK_PICK"},
  };
  std::string text;
  for (uint8_t op : opcodes) {
    if (!text.empty()) text += ", ";
    const char *name = nullptr;
    for (const auto &n : kNames)
      if (n.op == op) name = n.name;
    if (name != nullptr) {
      text += name;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", op);
      text += hex;
    }
  }
  return text.empty() ? "nothing" : text;
}

namespace {

constexpr uint32_t kRight = DISCROBOT_SIM_LOC_RIGHT_BIN;
constexpr uint32_t kLeft = DISCROBOT_SIM_LOC_LEFT_BIN;
constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;
constexpr uint32_t kReject = DISCROBOT_SIM_LOC_REJECT;

discrobot_sim_fault MissAtTheRecorder() {
  discrobot_sim_fault f{};
  f.kind = DISCROBOT_SIM_FAULT_NOT_PICKED;
  f.location = DISCROBOT_SIM_LOC_RECORDER;
  f.count = 1;
  return f;
}

std::vector<JobCase> DriveCases() {
  return {
      {"LoadDrive/RightBin",
       {},
       {},
       [] { return Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0); },
       {{kRight, kRecorder}},
       {kRightBinToRecorder}},
      {"LoadDrive/LeftBin",
       {},
       {},
       [] { return Robot_LoadDrive(kRobot, 0, 0, LOCATION_LEFT_BIN, 0); },
       {{kLeft, kRecorder}},
       {kLeftBinToRecorder}},
      {"LoadDrive/InputBin",
       {},
       {},
       [] { return Robot_LoadDrive(kRobot, 0, 0, LOCATION_DEFAULT, 0); },
       {{kRight, kRecorder}},
       {kRightBinToRecorder}},  // the input bin after discovery is the right one
      {"LoadDrive/Printer",
       {kPrinter},
       {},
       [] { return Robot_LoadDrive(kRobot, 0, 0, LOCATION_PRINTER, 0); },
       {{kPrinter, kRecorder}},
       {kToPrinter,
        kTrayOut,  // the arm is at the printer: its tray comes out for the pick
        kPickDrop,
        kTwoFrames,  // a pick while the recorder tray is not open
        kToRecorder,
        kPickDrop}},  // the drop into the open recorder needs no two frames
      {"LoadDrive/ClearingTheDriveFirst",
       {kRecorder},
       {},
       [] { return Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 1); },
       {{kRecorder, kReject}, {kRight, kRecorder}},
       {kToRecorder,
        kQuickPick,  // finds the old disc: to the reject, then look again
        kToReject,
        kPickDrop,
        kTwoFrames,  // the recorder tray was closed for the reject
        kToRecorder,
        kQuickPick,  // finds the recorder empty now,
        kClearError,  // so the error of that pick is cleared
        kRightBinToRecorder}},
      {"UnLoadDrive/RightBin",
       {kRecorder},
       {},
       [] { return Robot_UnLoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN); },
       {{kRecorder, kRight}},
       {kRecorderToRightBin}},
      {"UnLoadDrive/LeftBin",
       {kRecorder},
       {},
       [] { return Robot_UnLoadDrive(kRobot, 0, 0, LOCATION_LEFT_BIN); },
       {{kRecorder, kLeft}},
       {kRecorderToLeftBin}},
      {"UnLoadDrive/Reject",
       {kRecorder},
       {},
       [] { return Robot_UnLoadDrive(kRobot, 0, 0, LOCATION_REJECT); },
       {{kRecorder, kReject}},
       {kToRecorder,
        kPickDrop,  // the pick from the open recorder needs no two frames
        kToReject,
        kPickDrop,
        kTwoFrames}},  // the recorder tray was closed for the reject
  };
}

std::vector<JobCase> PrinterCases() {
  return {
      // The printer tray reads 'I' in these cases: the tray check moves nothing.
      {"LoadPrinter/RightBin",
       {},
       {},
       [] { return Robot_LoadPrinter(kRobot, LOCATION_RIGHT_BIN); },
       {{kRight, kPrinter}},
       {kRightBinToPrinter}},
      {"LoadPrinter/InputBin",
       {},
       {},
       [] { return Robot_LoadPrinter(kRobot, LOCATION_DEFAULT); },
       {{kRight, kPrinter}},
       {kRightBinToPrinter}},
      {"LoadPrinter/OverADiscInThePrinter",
       {kPrinter},
       {},
       [] { return Robot_LoadPrinter(kRobot, LOCATION_LEFT_BIN); },
       {{kPrinter, kReject}, {kLeft, kPrinter}},
       {kPrinterToReject,  // the tray check read 'D': the old disc goes first
        kLeftBinToPrinter}},
      {"LoadPrinterFromDrive/Plain",
       {kRecorder},
       {},
       [] { return Robot_LoadPrinterFromDrive(kRobot, 0, 0); },
       {{kRecorder, kPrinter}},
       {kRecorderToPrinter}},
      // The first pick from the recorder finds nothing: the tray is closed
      // and opened again, and the pick is made a second time.
      {"LoadPrinterFromDrive/OverADiscWithAMispick",
       {kRecorder, kPrinter},
       {MissAtTheRecorder()},
       [] { return Robot_LoadPrinterFromDrive(kRobot, 0, 0); },
       {{kPrinter, kReject}, {kRecorder, kPrinter}},
       {kPrinterToReject,  // the tray check read 'D'
        kRecorderToPrinter,  // its pick misses,
        kClearError,  // the retry clears that error first,
        kRecorderToPrinter}},  // and sends the same move again
      {"UnLoadPrinter/RightBin",
       {kPrinter},
       {},
       [] { return Robot_UnLoadPrinter(kRobot, LOCATION_RIGHT_BIN); },
       {{kPrinter, kRight}},
       {kPrinterToRightBin}},
      {"UnLoadPrinter/Reject",
       {kPrinter},
       {},
       [] { return Robot_UnLoadPrinter(kRobot, LOCATION_REJECT); },
       {{kPrinter, kReject}},
       {kPrinterToReject}},
  };
}

std::vector<JobCase> MoveCases() {
  return {
      {"MoveDiscBetweenLocations/LeftToRight",
       {},
       {},
       [] { return Robot_MoveDiscBetweenLocations(kRobot, LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN); },
       {{kLeft, kRight}},
       {kLeftBinToRightBin}},
      {"MoveDiscBetweenLocations/RightToLeft",
       {},
       {},
       [] { return Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN); },
       {{kRight, kLeft}},
       {kRightBinToLeftBin}},
      {"MoveDiscBetweenLocations/RightToReject",
       {},
       {},
       [] { return Robot_MoveDiscBetweenLocations(kRobot, LOCATION_RIGHT_BIN, LOCATION_REJECT); },
       {{kRight, kReject}},
       {kToRightBin,
        kPickDrop,
        kTwoFrames,  // after each pick or drop: the recorder tray is not open
        kToReject,
        kPickDrop,
        kTwoFrames}},
  };
}

}  // namespace

std::vector<JobCase> JobCases() {
  std::vector<JobCase> cases = DriveCases();
  const std::vector<JobCase> printer = PrinterCases(), move = MoveCases();
  cases.insert(cases.end(), printer.begin(), printer.end());
  cases.insert(cases.end(), move.begin(), move.end());
  return cases;
}

}  // namespace discrobot::bench
