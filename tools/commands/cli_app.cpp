// The parser of the command line (CLI11), built from the table of
// commands. It is the one unit that includes CLI11, whose headers cost as
// much to compile as the rest of the host's files together.
#include "commands/cli_app.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "words/codes.h"

#ifndef DISCROBOT_VERSION
#error "DISCROBOT_VERSION is the project's version (tools/CMakeLists.txt)"
#endif

namespace cli {
namespace {

const char kRobotHelp[] =
    "the robot: its queue name, a unique part of it, or its number in discrobot list "
    "(may be left out when there is only one)";

const char kSummary[] = "discrobot: drive disc-publishing robots from the shell, or their simulator.";

const char kFooter[] =
    "Without robots on this machine every command runs on the built-in simulator, on virtual time;\n"
    "the simulated robots are kept from one command to the next (--sim-reset starts them afresh).\n"
    "Exit status: 0 done; 2 bad command line; 3 no such robot, or none found; 4 scenario, log,\n"
    "trace or state file unusable or in use; 5 refused by the library (or nothing to print on);\n"
    "6 the robot stopped in an error; 7 timed out; 8 the run ended with discs rejected or not\n"
    "finished; 130 interrupted.\n"
    "Examples:\n"
    "  discrobot list\n"
    "  discrobot publish\n"
    "  discrobot --sim my-robots.json status 2 --watch\n"
    "  discrobot --json load-drive USB002 --from left\n"
    "  discrobot help publish";

// A number of seconds as a user types it: finite and within [low, high].
// CLI11's own Range lets "nan" through, and a value out of range would be
// undefined once turned into milliseconds.
CLI::Validator SecondsWithin(double low, double high, bool zero_too, const std::string &what) {
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        errno = 0;
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
        if (number && std::isfinite(value) && ((zero_too && value == 0) || (value >= low && value <= high)))
          return {};
        return "takes " + what + ", not \"" + text + "\"";
      },
      "", "seconds");
}

// A whole number as a user types it, digits only, within [low, high]:
// CLI11's own Range takes "1.5" for 1 and "-1" for a huge count, and says
// nothing of what the number counts.
CLI::Validator WholeWithin(uint64_t low, uint64_t high, const std::string &unit) {
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 20 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        errno = 0;
        const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
        if (digits && errno != ERANGE && value >= low && value <= high) return {};
        return "takes " + unit + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
               text + "\"";
      },
      "", "whole");
}

// One of a few words, in any letter case (taken in lower case). The words
// are listed in --help as the option's type, and in the error.
CLI::Validator OneOf(const std::vector<std::string> &words) {
  std::string braces;
  for (const std::string &word : words) braces += (braces.empty() ? "" : ",") + word;
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        const std::string lower = Lower(text);
        if (std::find(words.begin(), words.end(), lower) != words.end()) {
          text = lower;
          return {};
        }
        return "takes " + Listed(words) + ", not \"" + text + "\"";
      },
      "{" + braces + "}", "one of");
}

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

// The options before the command.
struct Globals {
  bool version = false;
  bool man = false;
  std::string completion;
};

void AddGlobalOptions(CLI::App &app, GlobalOptions &g, Globals &extra) {
  // These end the parse at once: no command is needed with them.
  app.add_flag_callback(
      "--version",
      [&extra] {
        extra.version = true;
        throw CLI::Success();
      },
      "print the version of discrobot and exit");
  app.add_option("--sim", g.scenario_file, "run on the simulator, with this scenario (JSON; none: the built-in one)")
      ->expected(0, 1)
      ->type_name("[SCENARIO.json]");
  app.add_flag("--no-sim", g.no_sim, "use this machine's spooler even when it lists no printer");
  app.add_flag("--realtime", g.realtime, "run the simulator on the real clock instead of virtual time");
  app.add_option("--log", g.log_file, "write the library's log to this file")->type_name("FILE");
  app.add_option("--log-level", g.log_level, "log level 1 (errors) to 5 (every poll)")
      ->check(WholeWithin(1, 5, "a log level"))
      ->type_name("N")
      ->capture_default_str();
  app.add_flag("--json", g.json, "machine-readable output: one JSON object per line");
  app.add_option("--trace", g.trace_file, "write the run's timeline here (Chrome trace-event JSON)")
      ->type_name("FILE");
  app.add_option("--speed", g.speed,
                 "on virtual time, robot seconds per real second (0: as fast as possible); "
                 "chosen by command when not given")
      ->check(SecondsWithin(0.001, 1e6, true, "0 or robot seconds per real second from 0.001 to 1000000"))
      ->type_name("N");
  app.add_option("--drive", g.drive,
                 "the recorder's device (/dev/sr0; on Windows its drive, E:), whose tray a real robot's jobs "
                 "open and close")
      ->type_name("DEVICE");
  app.add_option("--sim-state", g.sim_state,
                 "keep the simulated robots in this file between commands (default: one per user and scenario)")
      ->type_name("FILE");
  app.add_flag("--sim-reset", g.sim_reset, "start the simulated robots afresh from the scenario");
  app.add_option("--sim-registry", g.sim_registry, "keep the simulator's Windows registry in this file across runs")
      ->type_name("FILE");
  // What the build makes the installed man page and completion from.
  app.add_flag_callback(
         "--print-man",
         [&extra] {
           extra.man = true;
           throw CLI::Success();
         },
         "print the man page (roff)")
      ->group("");
  app.add_option_function<std::string>(
         "--print-completion",
         [&extra](const std::string &shell) {
           extra.completion = shell;
           throw CLI::Success();
         },
         "print the completion script for a shell")
      ->check(CLI::IsMember({"bash"}))
      ->group("");
}

// The whole command line: the global options and every command of the
// table, each bound to its own variables.
struct Parser {
  CLI::App app{kSummary, "discrobot"};
  GlobalOptions scratch;  // for a Parser made only to be described
  Globals extra;
  std::map<std::string, Invocation> invocations;
  std::string help_topic;

  explicit Parser(GlobalOptions &g) {
    app.fallthrough();
    // Options are --words on every system: on Windows CLI11 would take
    // /words for options too, and a path such as /data/run.json with them.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.footer(kFooter);
    auto formatter = app.get_formatter();
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("SUBCOMMANDS", "COMMANDS");
    formatter->column_width(28);
    AddGlobalOptions(app, g, extra);
    for (const Command *command : Commands()) {
      CLI::App *sub = app.add_subcommand(command->name, command->summary);
      sub->group("Commands");
      sub->footer("Examples:\n" + Indented(command->examples));
      CommandOptions options(*sub);
      if (std::string(command->name) == "help")
        sub->add_option("command", help_topic, "the command to tell of; none: every command");
      else
        invocations[command->name] = command->setup(options);
    }
  }
};

const Command *Find(const std::string &name) {
  for (const Command *command : Commands())
    if (name == command->name) return command;
  return nullptr;
}

std::string Quote(const std::string &text) { return "'" + text + "'"; }

// The parser's message for a bad command line, with the way to help.
Failure Bad(const CLI::App &app, const CLI::ParseError &e) {
  const std::vector<CLI::App *> chosen = app.get_subcommands();
  const bool no_command = chosen.empty() && (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr ||
                                             dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr);
  if (no_command) {
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty()) return Failure(kExitUsage, "no command given", Usage());
    if (rest.front().rfind('-', 0) != 0)
      return Failure(kExitUsage, "unknown command " + Quote(rest.front()), Usage());
    return Failure(kExitUsage, "unknown option " + Quote(rest.front()), Usage());
  }
  // A global option's error points to the program's help, a command's to
  // the command's.
  const std::string what = e.what();
  const bool global = app.get_option_no_throw(what.substr(0, what.find(':'))) != nullptr;
  std::string where =
      chosen.empty() || global ? "discrobot --help" : "discrobot help " + chosen.front()->get_name();
  return Failure(kExitUsage, std::string(e.what()) + "; see " + where);
}

}  // namespace

// help is the parser's own: it tells of the parser's commands.
const Command kHelpCommand{"help", "what a command does: its arguments, options and examples",
                           "discrobot help\ndiscrobot help publish", nullptr};

void CommandOptions::Robot(std::string &robot) { app_.add_option("robot", robot, kRobotHelp); }

void CommandOptions::Argument(const std::string &name, std::string &value, const std::string &help,
                              const std::vector<std::string> &choices, bool required) {
  CLI::Option *option = app_.add_option(name, value, help);
  if (!choices.empty()) option->check(OneOf(choices));
  if (required) option->required();
}

void CommandOptions::Arguments(const std::string &name, std::vector<std::string> &values, int least, int most,
                               const std::string &help) {
  CLI::Option *option = app_.add_option(name, values, help)->expected(least, most);
  if (least > 0) option->required();
}

void CommandOptions::Flag(const std::string &name, bool &value, const std::string &help) {
  app_.add_flag(name, value, help);
}

void CommandOptions::Text(const std::string &name, std::string &value, const std::string &type,
                          const std::string &help, const std::vector<std::string> &choices, bool show_default) {
  CLI::Option *option = app_.add_option(name, value, help)->type_name(type);
  if (!choices.empty()) option->check(OneOf(choices));
  if (show_default) option->capture_default_str();
}

void CommandOptions::Seconds(const std::string &name, double &value, const std::string &help, bool show_default) {
  CLI::Option *option = app_.add_option(name, value, help)
                            ->check(SecondsWithin(0, kMaxRobotSeconds, true, "robot seconds from 0 to 4294967"))
                            ->type_name("SECONDS");
  if (show_default) option->capture_default_str();
}

// The help of a number says its range, as its error does.
std::string WithRange(const std::string &help, uint64_t low, uint64_t high) {
  return help + " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

void CommandOptions::Number(const std::string &name, int &value, int low, int high, const std::string &unit,
                            const std::string &help) {
  app_.add_option(name, value, WithRange(help, low, high))
      ->check(WholeWithin(static_cast<uint64_t>(low), static_cast<uint64_t>(high), unit))
      ->type_name("N")
      ->capture_default_str();
}

void CommandOptions::Number(const std::string &name, std::optional<uint32_t> &value, uint32_t low, uint32_t high,
                            const std::string &type, const std::string &unit, const std::string &help) {
  app_.add_option(name, value, WithRange(help, low, high))->check(WholeWithin(low, high, unit))->type_name(type);
}

void CommandOptions::Numbers(const std::string &name, std::optional<std::vector<uint32_t>> &values, uint32_t low,
                             uint32_t high, const std::string &type, const std::string &unit,
                             const std::string &help) {
  app_.add_option(name, values, WithRange(help, low, high))
      ->delimiter(',')
      ->check(WholeWithin(low, high, unit))
      ->type_name(type);
}

void CommandOptions::Hide(const std::string &name) { app_.get_option(name)->group(""); }

std::string Usage() {
  std::string usage = "usage: discrobot [OPTIONS] COMMAND [ARGS]\ncommands:";
  size_t width = usage.size() - usage.find('\n') - 1;
  for (const Command *command : Commands()) {
    const std::string word = std::string(" ") + command->name;
    if (width + word.size() > 78) {
      usage += "\n ";
      width = 1;
    }
    usage += word;
    width += word.size();
  }
  return usage + "\ndiscrobot help COMMAND tells of one, with its options and examples";
}

ParsedLine ParseCommandLine(int argc, char **argv, GlobalOptions &global) {
  Parser parser(global);
  CLI::App &app = parser.app;
  ParsedLine line;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    line.text = app.help();
    line.text_event = "help";
    return line;
  } catch (const CLI::CallForAllHelp &) {
    line.text = app.help();
    line.text_event = "help";
    return line;
  } catch (const CLI::Success &) {
    // --version, --print-man, --print-completion (help is a Success too).
  } catch (const CLI::ParseError &e) {
    throw Bad(app, e);
  }
  // Given with no scenario, or an empty one, --sim has no value to see: it
  // is counted. (On a machine with printers it must still mean the
  // simulator.)
  global.sim_given = app.get_option("--sim")->count() > 0;
  if (parser.extra.version) {
    line.text = "discrobot " DISCROBOT_VERSION "\n";
    line.text_event = "version";
    return line;
  }
  if (parser.extra.man) {
    line.text = ManPage(DescribeCommandLine(), DISCROBOT_VERSION);
    return line;
  }
  if (!parser.extra.completion.empty()) {
    line.text = BashCompletion(DescribeCommandLine());
    return line;
  }
  const std::vector<CLI::App *> chosen = app.get_subcommands();
  if (chosen.empty()) throw Failure(kExitUsage, "no command given", Usage());
  const std::string name = chosen.front()->get_name();
  if (name == "help") {
    const std::string &topic = parser.help_topic;
    if (!topic.empty() && !Find(topic)) throw Failure(kExitUsage, "unknown command " + Quote(topic), Usage());
    // App::help would tell of the help command itself, the one chosen.
    line.text = topic.empty() ? app.get_formatter()->make_help(&app, "discrobot", CLI::AppFormatMode::Normal)
                              : app.get_subcommand(topic)->help("discrobot");
    line.text_event = "help";
    return line;
  }
  line.command = Find(name);
  line.invocation = parser.invocations.at(name);
  return line;
}

CommandLineInfo DescribeCommandLine() {
  GlobalOptions unused;
  Parser parser(unused);
  auto describe = [](const CLI::App &app, std::vector<OptionInfo> &into) {
    std::vector<OptionInfo> named;
    for (const CLI::Option *option : app.get_options()) {
      if (option->get_group().empty()) continue;
      OptionInfo info;
      info.positional = option->get_positional();
      info.name = option->get_name(info.positional, false);
      // The type as --help shows it, without the checks CLI11 appends.
      info.type = option->get_type_name();
      info.type = info.type.substr(0, info.type.find(':'));
      if (option->get_expected_min() == 0 && option->get_expected_max() == 0) info.type.clear();
      info.help = option->get_description();
      info.required = option->get_required();
      info.default_value = option->get_default_str();
      (info.positional ? into : named).push_back(info);
    }
    into.insert(into.end(), named.begin(), named.end());
  };
  CommandLineInfo line;
  line.summary = kSummary;
  line.footer = kFooter;
  describe(parser.app, line.global);
  for (const Command *command : Commands()) {
    const CLI::App *sub = parser.app.get_subcommand(command->name);
    CommandInfo info;
    info.name = command->name;
    info.summary = command->summary;
    info.examples = Lines(command->examples);
    describe(*sub, info.options);
    line.commands.push_back(info);
  }
  return line;
}

}  // namespace cli
