// What the library's numbers mean to a person: result codes with a hint of
// what to do, system errors in plain words, and the command line's own exit
// statuses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// Exit statuses, one per class of failure; ExitStatuses() says what each
// means, for --help, the man page and docs/cli.md.
enum Exit : int {
  kExitOk = 0,
  kExitUnexpected = 1,  // a failure of the program's own
  kExitUsage = 2,       // bad command line: unknown option, bad location or value
  kExitNoRobot = 3,     // no such robot or printer, none found, or the name is ambiguous
  kExitSetup = 4,       // the scenario, log or trace file cannot be used
  kExitRefused = 5,     // the library refused the call (its result code is shown)
  kExitRobotError = 6,  // the robot stopped in an error that was not cleared
  kExitTimeout = 7,     // a job or a wait did not end in its time
  kExitIncomplete = 8,  // the run ended with discs rejected or not finished
  kExitDiverged = 9,    // a replay diverged from its recording
  kExitInterrupted = 130,  // Ctrl-C (SIGINT, 128 + 2): the job was cancelled
  kExitTerminated = 143,   // SIGTERM (128 + 15): the job was cancelled
};

// Every exit status and what it means, in order: the one table that the
// footer of --help and the man page are made from, and that docs/cli.md's
// table is checked against. A `word` in backquotes is a command or option.
struct ExitStatusRow {
  int status;
  const char *meaning;
};
std::span<const ExitStatusRow> ExitStatuses();
// The meaning as plain text: without the backquotes.
std::string PlainMeaning(const ExitStatusRow &row);

// A failure that ends the command: one line on standard error, then exit.
// A usage failure may carry the usage, shown after the line (in the
// object, with --json).
struct Failure : std::runtime_error {
  Failure(int exit_status, const std::string &message, std::string usage_text = {})
      : std::runtime_error(message), status(exit_status), usage(std::move(usage_text)) {}
  int status;
  std::string usage;
};

// "RES_ROBOT_NOT_IDLE" for 501; "result 77" for numbers the library never gives.
std::string ResultName(uint32_t result);
// What a person should do about it.
std::string ResultAdvice(uint32_t result);
// "501 RES_ROBOT_NOT_IDLE: the robot is running a job; wait or cancel it".
std::string DescribeResult(uint32_t result);
// A failing library call as a Failure, named after the call.
Failure Refused(const std::string &call, uint32_t result);
// A library call's result: a Refused failure unless it succeeded.
uint32_t Check(const std::string &call, uint32_t result);
std::string Quoted(const std::string &text);

std::string SystemStateName(uint32_t state);   // "idle", "busy", "error"
std::string SystemErrorName(uint32_t error);   // "SYSERR_NOT_PICKED"
std::string SystemErrorMeaning(uint32_t error);  // "no disc was picked"
// Whether clearing the error and letting the job go on can help: not for an
// empty input bin or an empty cartridge, which need the operator, nor for a
// dropped disc, which lies where it fell until the operator picks it up
// (the next disc would follow it).
bool ClearingCanHelp(uint32_t error);
// Whether the error says that a disc was dropped.
bool IsDrop(uint32_t error);
// Where a dropped disc fell, as its error says it: "on the way to the
// recorder"; empty when the error does not say (SYSERR_DROPPED_DISC).
std::string DropWhere(uint32_t error);

// Names of the robot's command opcodes, for progress lines and the trace.
std::string CommandName(uint8_t opcode);

// The library's location arguments by the words a user types: "left",
// "right", "printer", "reject", "default" (any letter case). Throws a usage
// Failure otherwise.
uint32_t ParseLocation(const std::string &word, const std::string &what);
// The words of these locations (LOCATION_*), in this order: what an option
// that takes them offers.
std::vector<std::string> PlaceWords(std::initializer_list<uint32_t> locations);
std::string LocationWord(uint32_t location);

// "a, b or c".
std::string Listed(const std::vector<std::string> &words);

// The text in lower case, for matching what a user types.
std::string Lower(std::string text);

// The candidates closest to a word a user mistyped (letter case ignored): a
// word one or two edits away (a letter wrong, missing, added, or two
// swapped), or else those the word begins; none when nothing is that
// close. Several only when they are equally close. What "did you mean"
// offers, for commands, options and scenario keys alike.
std::vector<std::string> Closest(const std::string &word, const std::vector<std::string> &candidates);
// " (did you mean status?)", " (did you mean load-drive or load-printer?)",
// or empty: Closest, said; each candidate in quote (' for scenario keys).
std::string DidYouMean(const std::string &word, const std::vector<std::string> &candidates,
                       const std::string &quote = "");

}  // namespace cli
