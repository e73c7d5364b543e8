// The command line parsed: the global options, then one command of the
// table (commands.h) with its own options; or a text to print instead
// (help, the version, the man page, the shell completion).
#pragma once

#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/options.h"

namespace cli {

struct ParsedLine {
  const Command *command = nullptr;  // the command to run; null: print `text`
  Invocation invocation;
  std::string text;
  // "help" or "version": with --json the text is the value of an object of
  // that event; empty: the text is printed as it is (the man page, the
  // completion script).
  std::string text_event;
};

// Throws a usage Failure (kExitUsage) for a bad command line: an unknown
// or bare command carries the usage.
ParsedLine ParseCommandLine(int argc, char **argv, GlobalOptions &global);

// The usage block shown with an unknown or missing command.
std::string Usage();

// The command line as the parser holds it, for the texts made from it:
// the man page and the shell completion (manpage.cpp).
struct OptionInfo {
  std::string name;  // "--from", or a positional's name ("robot")
  std::string type;  // "PLACE", empty for a flag
  std::string help;
  std::string default_value;
  bool positional = false;
  bool required = false;
};
struct CommandInfo {
  std::string name, summary, usage;
  std::vector<std::string> examples;
  std::vector<OptionInfo> options;  // positionals first, in order
};
struct CommandLineInfo {
  std::string summary, footer;
  std::vector<OptionInfo> global;
  std::vector<CommandInfo> commands;
};
CommandLineInfo DescribeCommandLine();
std::string ManPage(const CommandLineInfo &line, const std::string &version);
std::string BashCompletion(const CommandLineInfo &line);

}  // namespace cli
