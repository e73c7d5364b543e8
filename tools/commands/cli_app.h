// The command line parsed: the global options, then one command of the
// table (commands.h) with its own options; or a text to print instead
// (help, the version, the man page, the shell completion).
#pragma once

#include <string>
#include <utility>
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
  std::string name;  // "--from", or a positional's words in the usage ("[ROBOT] FROM TO")
  std::string type;  // "PLACE", empty for a flag
  std::vector<std::string> choices;  // the words it takes, when only those
  std::string help;
  std::string default_value;
  bool positional = false;
  bool required = false;
};
struct CommandInfo {
  std::string name, summary;
  std::string usage;  // "discrobot move [ROBOT] FROM TO [OPTIONS]"
  std::vector<UsageWord> words;  // its positional words, in order
  std::vector<std::string> examples;
  std::vector<OptionInfo> options;  // positionals first, in order
};
struct CommandLineInfo {
  std::string summary;
  std::string about;   // the simulator, in a few lines
  std::string footer;  // of --help: about, the exit statuses, examples
  // Command lines that run as they are on the built-in robots, in order,
  // each with what it does.
  std::vector<std::pair<std::string, std::string>> examples;
  std::vector<OptionInfo> global;
  std::vector<CommandInfo> commands;
};
CommandLineInfo DescribeCommandLine();
std::string ManPage(const CommandLineInfo &line, const std::string &version);
std::string BashCompletion(const CommandLineInfo &line);

}  // namespace cli
