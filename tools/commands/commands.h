// The table of commands: each command's name, summary, examples, options
// and handler, in one entry defined in the command's own file (list.cpp,
// move.cpp, publish.cpp, ...). The parser, --help, the man page and the
// shell completion are all made from this table.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "commands/options.h"
#include "world/scenario.h"

namespace cli {

class Session;
class Output;

// What a command's setup leaves for the run, once its options are parsed.
struct Invocation {
  // Runs the command on a session set up; returns the exit status or
  // throws a Failure.
  std::function<int(Session &, Output &)> run;
  // On virtual time with no --speed, the pace to keep (robot seconds per
  // real second); null: 20 on a terminal, as fast as it goes otherwise.
  std::function<double(const Session &)> speed;
  // The option given that a contained run must refuse ("--no-wait");
  // null or empty: none.
  std::function<std::string()> outside_process;
  // Runs beside the command that holds the simulated robots' state, on the
  // state it last wrote, keeping nothing (cancel, which stops that
  // command's job; status, list and info, which show the robots as that
  // command last saved them); otherwise such a run is refused.
  bool beside_holder = false;
  // A command that needs no robots (jobs): run in place of `run`, with no
  // session at all.
  std::function<int(Output &)> alone = nullptr;
};

struct Command {
  const char *name;
  const char *summary;
  const char *examples;  // command lines, one a line
  // Declares the command's arguments and options; the Invocation runs the
  // command on the values parsed into them.
  Invocation (*setup)(CommandOptions &options);
  // The section of a scenario the command owns ("publish"), checked by its
  // own file whatever command runs; null for none.
  const ScenarioSection *section = nullptr;
};

// The scenario sections the commands own, for the world to take out.
std::vector<ScenarioSection> ScenarioSections();

// Every command, in the order --help lists them.
std::span<const Command *const> Commands();

// The entries, each in its command's file.
extern const Command kListCommand, kStatusCommand, kInfoCommand, kOptionsCommand;
extern const Command kLoadDriveCommand, kUnloadDriveCommand, kLoadPrinterCommand, kUnloadPrinterCommand,
    kLoadPrinterFromDriveCommand, kMoveCommand;
extern const Command kClearErrorCommand, kResetCommand, kCancelCommand, kTrayCommand, kWaitPrintingCommand,
    kPrintCommand, kCheckDiscsCommand;
extern const Command kPrinterSettingsCommand, kPublishCommand, kJobsCommand, kReplayCommand, kHelpCommand;

}  // namespace cli
