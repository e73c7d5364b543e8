/*
 * Supplies the wording shared by command-line help and small string helpers for building and
 * checking command-line text. One table of examples feeds both Examples(), which pairs each line
 * with its explanation, and Footer(), which lists the lines alone, so an edit to the table reaches
 * both. The helpers work only on their arguments and keep no state, so they can be called in any
 * order.
 */
#include "commands/usage.h"

#include <cctype>

#include "words/codes.h"

namespace cli {
namespace {

// Command lines that run as they are on the built-in robots, in this order
// from their start, and what each does: the end of --help, and the man
// page's EXAMPLES (a test runs them).
const std::pair<const char *, const char *> kExamples[] = {
    {"discrobot list", "the robots found, each with its number"},
    {"discrobot status 2", "robot 2's state, trays, bins and counters"},
    {"discrobot load-drive 2 --from left", "a disc from its left bin into its recorder"},
    {"discrobot --json unload-drive 2 --to reject", "that disc to the reject, told as JSON objects"},
    {"discrobot --speed 0 status 1 --watch --for 30", "robot 1's status on each change for 30 s of robot time"},
    {"discrobot --sim-reset publish --discs 3", "the robots afresh, and a publishing run of 3 discs"},
    {"discrobot help publish", "the publishing run's arguments, options and examples"},
};

}  // namespace

const char kSummary[] = "discrobot: drive disc-publishing robots from the shell, or their simulator.";

const char kAbout[] =
    "Without robots on this machine every command runs on the built-in simulator, on virtual time;\n"
    "the simulated robots are kept from one command to the next (--sim-reset starts them afresh).";

std::vector<std::pair<std::string, std::string>> Examples() {
  std::vector<std::pair<std::string, std::string>> examples;
  for (const auto &[example, what] : kExamples) examples.emplace_back(example, what);
  return examples;
}

std::string Footer() {
  std::string footer = std::string(kAbout) + "\nExit status:";
  for (const ExitStatusRow &row : ExitStatuses()) {
    std::string status = std::to_string(row.status);
    // Pads the number to a five-character column so the meanings line up: "0" becomes "0" and four
    // spaces. A longer number would be cut to five.
    status.resize(5, ' ');
    footer += "\n  " + status + PlainMeaning(row);
  }
  footer += "\nExamples:";
  for (const auto &[example, what] : kExamples) footer += std::string("\n  ") + example;
  return footer;
}

std::string Upper(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char above 0x7F may be,
  // hence the unsigned cast.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Accepts plain digits, and with fraction one point with digits on both sides: "1.5" passes, while
// ".5", "5.", "-1" and "1.2.3" do not. Size is not checked, so a later conversion can still
// overflow.
bool IsDecimal(const std::string &text, bool fraction) {
  auto digits = [](const std::string &part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  const size_t point = text.find('.');
  if (point == std::string::npos) return digits(text);
  return fraction && digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string Indented(const char *examples) {
  std::string text;
  for (const std::string &line : Lines(examples)) text += (text.empty() ? "" : "\n") + ("  " + line);
  return text;
}

std::string UsageWords(const std::vector<UsageWord> &words) {
  std::string text;
  for (const UsageWord &word : words)
    text += (text.empty() ? "" : " ") + (word.optional ? "[" + word.name + "]" : word.name);
  return text;
}

std::string Quote(const std::string &text) { return "'" + text + "'"; }

// Joins words as a sentence would: a, b and c. The first-word test comes first, so a single word
// gets no "and".
std::string Both(const std::vector<std::string> &words, const std::string &quote) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + quote + words[i] + quote;
  return text;
}

}  // namespace cli
