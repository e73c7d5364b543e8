// The movement jobs the timing benchmark runs, each with the commands the
// robot must receive for it. The timing cannot see a command that is not
// needed (its time counts as owed), so the list is what catches one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discrobot/sim.h"

namespace discrobot::bench {

inline constexpr const char *kRobot = "Robot";

// Opcodes of the frames a movement job sends.
inline constexpr uint8_t kTwoFrames = 0x01;
inline constexpr uint8_t kClearError = 0x09;
inline constexpr uint8_t kLeftBinToRecorder = 0x80;
inline constexpr uint8_t kLeftBinToPrinter = 0x81;
inline constexpr uint8_t kLeftBinToRightBin = 0x82;
inline constexpr uint8_t kRightBinToRecorder = 0x83;
inline constexpr uint8_t kRightBinToPrinter = 0x84;
inline constexpr uint8_t kRightBinToLeftBin = 0x85;
inline constexpr uint8_t kRecorderToPrinter = 0x86;
inline constexpr uint8_t kRecorderToRightBin = 0x87;
inline constexpr uint8_t kRecorderToLeftBin = 0x88;
inline constexpr uint8_t kPrinterToRightBin = 0x8A;
inline constexpr uint8_t kPrinterToReject = 0x8C;
inline constexpr uint8_t kToPrinter = 0x8E;
inline constexpr uint8_t kToRecorder = 0x8F;
inline constexpr uint8_t kToRightBin = 0x90;
inline constexpr uint8_t kToReject = 0x91;
inline constexpr uint8_t kPickDrop = 0x92;
inline constexpr uint8_t kTrayOut = 0x93;
inline constexpr uint8_t kTrayIn = 0x94;
inline constexpr uint8_t kQuickPick = 0x9A;

// "MOVE_TO_PRINTER, PICK_DROP_DISC": the commands by name, for a report.
std::string CommandNames(const std::vector<uint8_t> &opcodes);

struct Follow {  // the top disc of `from` (after the preparation) ends at `to`
  uint32_t from;
  uint32_t to;
};

struct JobCase {
  const char *name;
  std::vector<uint32_t> put_first;  // places the operator fills from the right bin
  std::vector<discrobot_sim_fault> faults;
  std::function<uint32_t()> start;
  std::vector<Follow> discs;
  // Every frame the robot receives from the host's call to the job's end,
  // in order: the job's own, and those the stages and primitives write.
  std::vector<uint8_t> sent;
};

// The cases on a simulated Quillon Pro whose recorder tray reads 'X' while
// closed, with the host's recorder-tray callback set.
std::vector<JobCase> JobCases();

}  // namespace discrobot::bench
