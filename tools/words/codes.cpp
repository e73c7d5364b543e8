#include "words/codes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/robot.h"

namespace cli {
namespace {

struct ResultRow {
  uint32_t code;
  const char *name;
  const char *advice;
};

constexpr std::array kResults{
    ResultRow{RES_SUCCESS, "RES_SUCCESS", "done"},
    ResultRow{RES_GENERAL_ERROR, "RES_GENERAL_ERROR",
              "the call failed; run again with --log FILE --log-level 5 and read the log"},
    ResultRow{RES_ROBOT_NOT_IDLE, "RES_ROBOT_NOT_IDLE",
              "the robot is running a job; wait or cancel it"},
    ResultRow{RES_INVALID_ROBOT, "RES_INVALID_ROBOT",
              "the library does not know that robot; see discrobot list"},
    ResultRow{RES_ARRAY_OVERFLOW, "RES_ARRAY_OVERFLOW",
              "more robots than the list has room for, or a queue name too long; some are left out"},
    ResultRow{RES_INVALID_LOCATION, "RES_INVALID_LOCATION",
              "that location is not accepted by this operation; see its --help"},
    ResultRow{RES_INVALID_DRIVE_ID, "RES_INVALID_DRIVE_ID", "drive identifiers must be 0"},
    ResultRow{RES_STATUS_UNAVAILABLE, "RES_STATUS_UNAVAILABLE",
              "no status could be read; check that the robot is switched on and connected"},
    ResultRow{SYSERR_WAITING_FOR_PRINTER, "SYSERR_WAITING_FOR_PRINTER",
              "a disc lay in the printer for 10 minutes, or printing did not end within an hour; the tray was moved out, look at the printer"},
};

struct ErrorRow {
  uint32_t code;
  const char *name;
  const char *meaning;
};

constexpr std::array kErrors{
    ErrorRow{SYSERR_NONE, "SYSERR_NONE", "no error"},
    ErrorRow{SYSERR_TRAY_MOVEMENT, "SYSERR_TRAY_MOVEMENT", "the printer tray could not move"},
    ErrorRow{SYSERR_CARTRIDGE_CODE, "SYSERR_CARTRIDGE_CODE", "an ink cartridge is not recognised"},
    ErrorRow{SYSERR_DISC_OUT, "SYSERR_DISC_OUT", "the input bin is empty"},
    ErrorRow{SYSERR_PRINTER_COMMUNICATION, "SYSERR_PRINTER_COMMUNICATION",
             "the printer does not answer (carriage stall)"},
    ErrorRow{SYSERR_CARTRIDGE1_EMPTY, "SYSERR_CARTRIDGE1_EMPTY", "ink cartridge 1 is empty"},
    ErrorRow{SYSERR_CARTRIDGE2_EMPTY, "SYSERR_CARTRIDGE2_EMPTY", "ink cartridge 2 is empty"},
    ErrorRow{SYSERR_CARTRIDGE3_EMPTY, "SYSERR_CARTRIDGE3_EMPTY", "ink cartridge 3 is empty"},
    ErrorRow{SYSERR_NOT_PICKED, "SYSERR_NOT_PICKED", "no disc was picked"},
    ErrorRow{SYSERR_ARM_MOVE, "SYSERR_ARM_MOVE", "the arm could not move"},
    ErrorRow{SYSERR_CARRIER_MOVEMENT, "SYSERR_CARRIER_MOVEMENT", "the carrier could not move"},
    ErrorRow{SYSERR_NO_CONTEXT, "SYSERR_NO_CONTEXT", "the library lost track of the robot"},
    ErrorRow{13, "13", "an error the host stored"},
    ErrorRow{SYSERR_COVER_OPEN, "SYSERR_COVER_OPEN", "the cover is open"},
    ErrorRow{SYSERR_NOT_PICKED_AT_PRINTER, "SYSERR_NOT_PICKED_AT_PRINTER",
             "no disc was picked from the printer"},
    ErrorRow{SYSERR_MULTI_DISC_TO_PRINTER, "SYSERR_MULTI_DISC_TO_PRINTER",
             "more than one disc was picked on the way to the printer"},
    ErrorRow{SYSERR_MULTI_DISC, "SYSERR_MULTI_DISC", "more than one disc was picked"},
    ErrorRow{SYSERR_DROPPED_AT_RECORDER, "SYSERR_DROPPED_AT_RECORDER",
             "a disc was dropped on the way to the recorder"},
    ErrorRow{SYSERR_DROPPED_AT_LEFT_BIN, "SYSERR_DROPPED_AT_LEFT_BIN",
             "a disc was dropped on the way to the left bin"},
    ErrorRow{SYSERR_DROPPED_AT_PRINTER, "SYSERR_DROPPED_AT_PRINTER",
             "a disc was dropped on the way to the printer"},
    ErrorRow{SYSERR_DROPPED_AT_REJECT, "SYSERR_DROPPED_AT_REJECT",
             "a disc was dropped on the way to the reject"},
    ErrorRow{SYSERR_DROPPED_DISC, "SYSERR_DROPPED_DISC", "a disc was dropped"},
    ErrorRow{SYSERR_DROPPED_PRINTER_PATH, "SYSERR_DROPPED_PRINTER_PATH",
             "a disc was dropped on the printer's path"},
    ErrorRow{SYSERR_MULTI_DISC_LEFT_TO_RIGHT, "SYSERR_MULTI_DISC_LEFT_TO_RIGHT",
             "more than one disc was picked from the left bin"},
    ErrorRow{SYSERR_MULTI_DISC_RIGHT_TO_LEFT, "SYSERR_MULTI_DISC_RIGHT_TO_LEFT",
             "more than one disc was picked from the right bin"},
    ErrorRow{SYSERR_WAITING_FOR_PRINTER, "SYSERR_WAITING_FOR_PRINTER",
             "the printer did not finish in time"},
    ErrorRow{SYSERR_COMMAND_NOT_SENT, "SYSERR_COMMAND_NOT_SENT",
             "a command could not be sent to the robot; the job was given up"},
    ErrorRow{SYSERR_QUEUE_FULL, "SYSERR_QUEUE_FULL",
             "a recovery did not fit the robot's queue; the job was given up"},
    ErrorRow{SYSERR_STATUS_LOST, "SYSERR_STATUS_LOST",
             "no status came after a command, so what the robot did is not known"},
    ErrorRow{SYSERR_COMMAND_NOT_TAKEN, "SYSERR_COMMAND_NOT_TAKEN",
             "the robot did not take a command however often it was sent; the job was given up"},
};

// The names of the robot's commands, made from the public header's own
// constants: the events carry the opcode alone.
#define DISCROBOT_CLI_COMMAND_ROW(name) std::pair<uint32_t, const char *>{DISCROBOT_CMD_##name, #name},
constexpr std::array kCommands{DISCROBOT_COMMANDS(DISCROBOT_CLI_COMMAND_ROW)};
#undef DISCROBOT_CLI_COMMAND_ROW

const ResultRow *FindResult(uint32_t result) {
  for (const ResultRow &row : kResults)
    if (row.code == result) return &row;
  return nullptr;
}

const ErrorRow *FindError(uint32_t error) {
  for (const ErrorRow &row : kErrors)
    if (row.code == error) return &row;
  return nullptr;
}

}  // namespace

std::string ResultName(uint32_t result) {
  const ResultRow *row = FindResult(result);
  return row ? row->name : "result " + std::to_string(result);
}

std::string ResultAdvice(uint32_t result) {
  const ResultRow *row = FindResult(result);
  return row ? row->advice : "the library gave a result it does not document";
}

std::string DescribeResult(uint32_t result) {
  return std::to_string(result) + " " + ResultName(result) + ": " + ResultAdvice(result);
}

Failure Refused(const std::string &call, uint32_t result) {
  return Failure(kExitRefused, call + " failed with " + DescribeResult(result));
}

std::string SystemStateName(uint32_t state) {
  switch (state) {
    case SYSSTATE_IDLE: return "idle";
    case SYSSTATE_BUSY: return "busy";
    case SYSSTATE_ERROR: return "error";
    default: return "state " + std::to_string(state);
  }
}

std::string SystemErrorName(uint32_t error) {
  const ErrorRow *row = FindError(error);
  return row ? row->name : std::to_string(error);
}

std::string SystemErrorMeaning(uint32_t error) {
  const ErrorRow *row = FindError(error);
  return row ? row->meaning : "an error the library does not name";
}

bool IsDrop(uint32_t error) {
  switch (error) {
    case SYSERR_DROPPED_AT_RECORDER:
    case SYSERR_DROPPED_AT_LEFT_BIN:
    case SYSERR_DROPPED_AT_PRINTER:
    case SYSERR_DROPPED_AT_REJECT:
    case SYSERR_DROPPED_DISC:
    case SYSERR_DROPPED_PRINTER_PATH:
      return true;
    default:
      return false;
  }
}

std::string DropWhere(uint32_t error) {
  switch (error) {
    case SYSERR_DROPPED_AT_RECORDER: return "on the way to the recorder";
    case SYSERR_DROPPED_AT_LEFT_BIN: return "on the way to the left bin";
    case SYSERR_DROPPED_AT_PRINTER: return "on the way to the printer";
    case SYSERR_DROPPED_AT_REJECT: return "on the way to the reject";
    case SYSERR_DROPPED_PRINTER_PATH: return "on the printer's path";
    default: return "";
  }
}

bool ClearingCanHelp(uint32_t error) {
  if (IsDrop(error)) return false;
  switch (error) {
    case SYSERR_DISC_OUT:
    case SYSERR_CARTRIDGE_CODE:
    case SYSERR_CARTRIDGE1_EMPTY:
    case SYSERR_CARTRIDGE2_EMPTY:
    case SYSERR_CARTRIDGE3_EMPTY:
    case SYSERR_NO_CONTEXT:
    case SYSERR_COVER_OPEN:
      return false;
    default:
      return true;
  }
}

std::string CommandName(uint8_t opcode) {
  for (const auto &[code, name] : kCommands)
    if (code == opcode) return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", unsigned{opcode});
  return text;
}

namespace {
// The words for the library's location arguments.
constexpr std::pair<const char *, uint32_t> kPlaceWords[] = {
    {"default", LOCATION_DEFAULT}, {"right", LOCATION_RIGHT_BIN}, {"left", LOCATION_LEFT_BIN},
    {"printer", LOCATION_PRINTER}, {"reject", LOCATION_REJECT}};
}  // namespace

std::vector<std::string> PlaceWords(std::initializer_list<uint32_t> locations) {
  std::vector<std::string> words;
  for (const uint32_t location : locations)
    for (const auto &[word, value] : kPlaceWords)
      if (value == location) words.emplace_back(word);
  return words;
}

uint32_t ParseLocation(const std::string &word, const std::string &what) {
  for (const auto &[name, value] : kPlaceWords)
    if (Lower(word) == name) return value;
  throw Failure(kExitUsage, "bad " + what + " \"" + word + "\": use left, right, printer, reject or default");
}

std::string LocationWord(uint32_t location) {
  switch (location) {
    case LOCATION_DEFAULT: return "default";
    case LOCATION_RIGHT_BIN: return "right bin";
    case LOCATION_LEFT_BIN: return "left bin";
    case LOCATION_PRINTER: return "printer";
    case LOCATION_REJECT: return "reject";
    default: return "location " + std::to_string(location);
  }
}

std::string Listed(const std::vector<std::string> &words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

uint32_t Check(const std::string &call, uint32_t result) {
  if (result != RES_SUCCESS) throw Refused(call, result);
  return result;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

namespace {

constexpr ExitStatusRow kExitStatuses[] = {
    {kExitOk, "done"},
    {kExitUnexpected, "an unexpected failure of discrobot's own (its line says what failed)"},
    {kExitUsage, "bad command line: an unknown command or option, a bad location or value"},
    {kExitNoRobot, "no such robot or printer, none found, or a name that fits several"},
    {kExitSetup,
     "the scenario, log, trace, state or recording file cannot be used (among others, one that is no regular file, or larger "
     "or deeper than a file may be), the simulated robots could not be kept, or another command "
     "holds the state file; or the jobs' folder cannot be used"},
    {kExitRefused,
     "the library refused the call: its result code, its name and what to do are shown; or `print` found no "
     "disc in the printer, or a movement found a disc in its way (one left in the recorder, the printer or the "
     "arm)"},
    {kExitRobotError,
     "the robot stopped in an error that was not cleared, or stands in one left from an earlier command; a disc "
     "fell"},
    {kExitTimeout,
     "a job or a wait did not end in its time; or the process that `cancel` asked to stop did not end within 30 s"},
    {kExitIncomplete, "the run ended with discs rejected or not finished"},
    {kExitDiverged,
     "`replay`: the library did not do what the recording holds; the first call that differed is shown"},
    {kExitInterrupted, "interrupted (Ctrl-C): the job was cancelled"},
    {kExitTerminated, "terminated (SIGTERM): the job was cancelled"},
};

// Edits from one word to the other: a character changed, added, taken
// away, or two side by side swapped (optimal string alignment).
size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::span<const ExitStatusRow> ExitStatuses() { return kExitStatuses; }

std::string PlainMeaning(const ExitStatusRow &row) {
  std::string text = row.meaning;
  text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
  return text;
}

std::vector<std::string> Closest(const std::string &word, const std::vector<std::string> &candidates) {
  const std::string typed = Lower(word);
  // Two edits at most, and fewer than the word has letters (beside its
  // dashes): "-x" is no misspelling of "-h".
  const size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  const size_t bound = std::min<size_t>(3, letters);  // suggested only below it
  size_t best = bound;
  std::vector<std::string> closest;
  for (const std::string &candidate : candidates) {
    if (candidate.empty() || Lower(candidate) == typed) continue;
    const size_t d = EditDistance(typed, Lower(candidate));
    if (d >= bound || d > best) continue;
    if (d < best) closest.clear();
    best = d;
    if (std::find(closest.begin(), closest.end(), candidate) == closest.end()) closest.push_back(candidate);
  }
  if (!closest.empty() || letters < 3) return closest;
  // The start of a word, when it starts few.
  for (const std::string &candidate : candidates)
    if (Lower(candidate).rfind(typed, 0) == 0 && std::find(closest.begin(), closest.end(), candidate) == closest.end())
      closest.push_back(candidate);
  if (closest.size() > 3) closest.clear();
  return closest;
}

std::string DidYouMean(const std::string &word, const std::vector<std::string> &candidates,
                       const std::string &quote) {
  std::vector<std::string> closest = Closest(word, candidates);
  if (closest.empty()) return {};
  for (std::string &candidate : closest) candidate = quote + candidate + quote;
  return " (did you mean " + Listed(closest) + "?)";
}

}  // namespace cli
