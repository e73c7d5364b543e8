// The command line's words that need no parser: its summary, the end of
// --help and its examples, a command's usage, how a number is typed. The
// parser (cli_app.cpp) and its mistakes (parse_mistakes.cpp) build on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/options.h"

namespace cli {

extern const char kSummary[];
// The simulator, in a few lines.
extern const char kAbout[];
// Command lines that run as they are on the built-in robots, in order from
// their start, each with what it does.
std::vector<std::pair<std::string, std::string>> Examples();
// The end of --help: the simulator, every exit status, the examples.
std::string Footer();

std::string Upper(std::string text);
// A number as a user types it: decimal digits, and where `fraction` a
// point and more digits; no sign, no exponent, no hex, no space.
bool IsDecimal(const std::string &text, bool fraction);
std::vector<std::string> Lines(const std::string &text);
// Each line of a command's examples, indented for its help.
std::string Indented(const char *examples);
// The usage of a command's positionals: "[ROBOT] FROM TO", "ACTION [PRINTER]".
std::string UsageWords(const std::vector<UsageWord> &words);
std::string Quote(const std::string &text);
// "a", "a and b", "a, b and c"; each word in quote.
std::string Both(const std::vector<std::string> &words, const std::string &quote = "");

}  // namespace cli
