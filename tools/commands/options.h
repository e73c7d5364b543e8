// How a command declares its arguments and options, without the parser's
// own headers: the parser (CLI11) is compiled in one unit, cli_app.cpp,
// and the commands' files stay light.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/session_options.h"

namespace CLI {
class App;
}

namespace cli {

// Longest robot time a wait can be given: the host's millisecond clock is
// 32 bits wide.
inline constexpr double kMaxRobotSeconds = 4294967;

// A word of a command's usage that stands for a positional argument
// ("ROBOT", "FROM"): what --help, the errors, the man page and the
// completion call it, and what it takes.
struct UsageWord {
  std::string option = {};              // the positional it is (part of)
  std::string name = {};                // "ROBOT", "FROM"
  std::vector<std::string> words = {};  // the words it takes; empty: any
  bool robot = false;               // a robot or printer: a name, or a number in discrobot list
  bool optional = false;            // may be left out
};

// One command's arguments and options, bound to the variables that receive
// them. Every value is checked as it is parsed: a bad one is a usage error
// naming the option.
class CommandOptions {
 public:
  explicit CommandOptions(CLI::App &app) : app_(app) {}

  // The robot the command works on (optional: Session::Resolve decides).
  void Robot(std::string &robot);
  // A positional argument; with choices, only those.
  void Argument(const std::string &name, std::string &value, const std::string &help,
                const std::vector<std::string> &choices = {}, bool required = false);
  // least to most positional arguments into one list; words names each
  // place of the list ({"ROBOT", "FROM", "TO"}: the first most - least of
  // them may be left out). A help that begins with the usage ("[ROBOT]
  // FROM TO: ...") is shown without it.
  void Arguments(const std::string &name, std::vector<std::string> &values, int least, int most,
                 const std::string &help, std::vector<UsageWord> words = {});
  void Flag(const std::string &name, bool &value, const std::string &help);
  // A word or a file name; with choices, only those (any letter case, taken
  // in lower case), which --help then lists.
  void Text(const std::string &name, std::string &value, const std::string &type, const std::string &help,
            const std::vector<std::string> &choices = {}, bool show_default = false);
  // Robot seconds from 0 to kMaxRobotSeconds: finite, and no NaN.
  void Seconds(const std::string &name, double &value, const std::string &help, bool show_default = false);
  // A whole number from low to high, digits only; unit says what it counts
  // ("dots per inch"), in the error. The help is followed by the range.
  void Number(const std::string &name, int &value, int low, int high, const std::string &unit,
              const std::string &help);
  void Number(const std::string &name, std::optional<uint32_t> &value, uint32_t low, uint32_t high,
              const std::string &type, const std::string &unit, const std::string &help);
  // A list of whole numbers, given as 1,2,5, each from low to high.
  void Numbers(const std::string &name, std::optional<std::vector<uint32_t>> &values, uint32_t low, uint32_t high,
               const std::string &type, const std::string &unit, const std::string &help);
  // Left out of --help, the man page and the completion: an old name kept
  // working.
  void Hide(const std::string &name);
  // The option is refused without the other ("--for" without "--watch").
  void Needs(const std::string &option, const std::string &other);

  // The positional words, in the order of the usage.
  const std::vector<UsageWord> &usage() const { return usage_; }

 private:
  CLI::App &app_;
  std::vector<UsageWord> usage_;
};

}  // namespace cli
