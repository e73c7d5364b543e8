// The parser of the command line (CLI11), built from the table of
// commands: its help has the house's usage lines, and each of its errors
// becomes one line of the house's own (parse_mistakes.cpp).
#include "commands/cli_app.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "commands/parser.h"
#include "words/codes.h"

#ifndef DISCROBOT_VERSION
#error "DISCROBOT_VERSION is the project's version (tools/CMakeLists.txt)"
#endif

namespace cli {
namespace {

const char kRobotHelp[] =
    "the robot: its queue name, a unique part of it, or its number in discrobot list "
    "(may be left out when there is only one)";

// Each check below is named after what its option takes ("a log level from
// 1 to 5"): the error of an option given no value says so.

// A number of seconds as a user types it: decimal, finite and within
// [low, high]. CLI11's own Range lets "nan" and "1e3" through, and a value
// out of range would be undefined once turned into milliseconds.
CLI::Validator SecondsWithin(double low, double high, bool zero_too, const std::string &what) {
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        errno = 0;
        const double value = IsDecimal(text, true) ? std::strtod(text.c_str(), nullptr) : -1;
        if (IsDecimal(text, true) && errno != ERANGE && std::isfinite(value) &&
            ((zero_too && value == 0) || (value >= low && value <= high)))
          return {};
        return "takes " + what + ", not \"" + text + "\"";
      },
      "", what);
}

// A whole number as a user types it, digits only, within [low, high]:
// CLI11's own Range takes "1.5" for 1 and "-1" for a huge count, and says
// nothing of what the number counts.
CLI::Validator WholeWithin(uint64_t low, uint64_t high, const std::string &unit) {
  const std::string what = unit + " from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        const bool digits = IsDecimal(text, false) && text.size() <= 20;
        errno = 0;
        const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
        if (digits && errno != ERANGE && value >= low && value <= high) return {};
        return "takes " + what + ", not \"" + text + "\"";
      },
      "", what);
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
      "{" + braces + "}", Listed(words));
}

// What a text option takes, by its type's name; with refuse_empty an empty
// text is refused (a log or a trace of no name would be no file at all).
CLI::Validator Takes(const std::string &type, bool refuse_empty = false) {
  const std::string what = type == "FILE"      ? "a file name"
                           : type == "COMMAND" ? "a shell command"
                           : type == "DEVICE"  ? "a device"
                                               : "a value";
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        if (refuse_empty && text.empty()) return "takes " + what + ", not an empty one";
        return {};
      },
      "", what);
}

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
  app.add_option("--log", g.log_file, "write the library's log to this file")
      ->check(Takes("FILE", true))
      ->type_name("FILE");
  app.add_option("--log-level", g.log_level, "log level 1 (errors) to 5 (every poll)")
      ->check(WholeWithin(1, 5, "a log level"))
      ->type_name("N")
      ->capture_default_str();
  app.add_flag("--json", g.json, "machine-readable output: one JSON object per line");
  app.add_option("--trace", g.trace_file, "write the run's timeline here (Chrome trace-event JSON)")
      ->check(Takes("FILE", true))
      ->type_name("FILE");
  app.add_option("--record", g.record_file, "record the session into this file, for a replay (JSON lines)")
      ->check(Takes("FILE", true))
      ->type_name("FILE");
  app.add_option("--speed", g.speed,
                 "on virtual time, robot seconds per real second (0: as fast as possible); "
                 "chosen by command when not given")
      ->check(SecondsWithin(0.001, 1e6, true, "0 or robot seconds per real second from 0.001 to 1000000"))
      ->type_name("N");
  app.add_option("--drive", g.drive,
                 "the recorder's device (/dev/sr0; on Windows its drive, E:), whose tray a real robot's jobs "
                 "open and close")
      ->check(Takes("DEVICE"))
      ->type_name("DEVICE");
  app.add_option("--sim-state", g.sim_state,
                 "keep the simulated robots in this file between commands (default: one per user and scenario)")
      ->check(Takes("FILE"))
      ->type_name("FILE");
  app.add_flag("--sim-reset", g.sim_reset, "start the simulated robots afresh from the scenario");
  app.add_option("--sim-registry", g.sim_registry, "keep the simulator's Windows registry in this file across runs")
      ->check(Takes("FILE"))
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
           // Checked here: a hidden option's check has no name to give.
           if (shell != "bash") throw CLI::ValidationError("--print-completion", "takes bash, not \"" + shell + "\"");
           extra.completion = shell;
           throw CLI::Success();
         },
         "print the completion script for a shell")
      ->type_name("SHELL")
      ->group("");
}

}  // namespace

const Command *Find(const std::string &name) {
  for (const Command *command : Commands())
    if (name == command->name) return command;
  return nullptr;
}

// What an option takes, as its check names it.
std::string WhatItTakes(const CLI::Option &option) {
  try {
    const std::string name = const_cast<CLI::Option &>(option).get_validator(0)->get_name();
    if (!name.empty()) return name;
  } catch (const CLI::OptionNotFound &) {
  }
  return "a value";
}

Parser::Parser(GlobalOptions &g) {
  app.fallthrough();
  // Options are --words on every system: on Windows CLI11 would take
  // /words for options too, and a path such as /data/run.json with them.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.footer(Footer());
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->label("SUBCOMMANDS", "COMMANDS");
  formatter->label("Positionals", "Arguments");
  formatter->column_width(28);
  // The commands take both when they are added.
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "print this help and exit");
  AddGlobalOptions(app, g, extra);
  for (const Command *command : Commands()) {
    CLI::App *sub = app.add_subcommand(command->name, command->summary);
    sub->group("Commands");
    sub->footer("Examples:\n" + Indented(command->examples));
    CommandOptions options(*sub);
    if (std::string(command->name) == "help") {
      sub->add_option("command", help_topic, "the command to tell of; none: every command");
      usage[command->name] = {{.option = "command", .name = "COMMAND", .optional = true}};
    } else {
      invocations[command->name] = command->setup(options);
      usage[command->name] = options.usage();
    }
    const std::vector<UsageWord> &words = usage[command->name];
    formatter->usage[sub] = UsageWords(words);
    for (const CLI::Option *option : sub->get_options([](const CLI::Option *o) { return o->get_positional(); })) {
      std::vector<UsageWord> own;
      for (const UsageWord &word : words)
        if (word.option == option->get_name(true, false)) own.push_back(word);
      formatter->positional[option] = UsageWords(own);
      if (own.size() == 1 && !own.front().words.empty()) {
        std::string braces;
        for (const std::string &w : own.front().words) braces += (braces.empty() ? "" : ",") + w;
        formatter->choices[option] = "{" + braces + "}";
      }
    }
  }
}

// help is the parser's own: it tells of the parser's commands.
const Command kHelpCommand{"help", "what a command does: its arguments, options and examples",
                           "discrobot help\ndiscrobot help publish", nullptr};

void CommandOptions::Robot(std::string &robot) {
  app_.add_option("robot", robot, kRobotHelp);
  usage_.push_back({.option = "robot", .name = "ROBOT", .robot = true, .optional = true});
}

void CommandOptions::Argument(const std::string &name, std::string &value, const std::string &help,
                              const std::vector<std::string> &choices, bool required) {
  CLI::Option *option = app_.add_option(name, value, help);
  if (!choices.empty()) option->check(OneOf(choices));
  if (required) option->required();
  // A printer is named as a robot is.
  usage_.push_back({.option = name, .name = Upper(name), .words = choices, .robot = name == "printer",
                    .optional = !required});
}

void CommandOptions::Arguments(const std::string &name, std::vector<std::string> &values, int least, int most,
                               const std::string &help, std::vector<UsageWord> words) {
  if (words.empty()) words.push_back({.name = Upper(name)});
  for (size_t i = 0; i < words.size(); ++i) {
    words[i].option = name;
    words[i].optional = static_cast<int>(i) < most - least;
  }
  // The usage is shown in front of the help, as its name.
  std::string shown = help;
  const std::string prefix = UsageWords(words) + ": ";
  if (shown.rfind(prefix, 0) == 0) shown = shown.substr(prefix.size());
  CLI::Option *option = app_.add_option(name, values, shown)->expected(least, most);
  if (least > 0) option->required();
  usage_.insert(usage_.end(), words.begin(), words.end());
}

void CommandOptions::Flag(const std::string &name, bool &value, const std::string &help) {
  app_.add_flag(name, value, help);
}

void CommandOptions::Text(const std::string &name, std::string &value, const std::string &type,
                          const std::string &help, const std::vector<std::string> &choices, bool show_default) {
  CLI::Option *option = app_.add_option(name, value, help)->type_name(type);
  option->check(choices.empty() ? Takes(type) : OneOf(choices));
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
  // Each list is taken whole and split here: CLI11 would pass over an
  // empty number ("1,,2") unseen. The option may be given again, for more.
  const CLI::Validator each = WholeWithin(low, high, unit);
  const std::string what = unit + " from " + std::to_string(low) + " to " + std::to_string(high) + ", as 1,2,5";
  app_.add_option_function<std::vector<std::string>>(
          name,
          [&values](const std::vector<std::string> &lists) {
            std::vector<uint32_t> numbers;
            for (const std::string &text : lists)
              for (size_t at = 0;;) {
                const size_t comma = text.find(',', at);
                const std::string number = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                numbers.push_back(static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 10)));
                if (comma == std::string::npos) break;
                at = comma + 1;
              }
            values = numbers;
          },
          WithRange(help, low, high))
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [each](std::string &text) -> std::string {
            for (size_t at = 0;;) {
              const size_t comma = text.find(',', at);
              std::string number = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
              const std::string wrong = each(number);
              if (!wrong.empty()) return wrong;
              if (comma == std::string::npos) return {};
              at = comma + 1;
            }
          },
          "", what))
      ->type_name(type);
}

void CommandOptions::Hide(const std::string &name) { app_.get_option(name)->group(""); }

void CommandOptions::Needs(const std::string &option, const std::string &other) {
  app_.get_option(option)->needs(app_.get_option(other));
}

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
    throw ParseFailure(parser, e, argc, argv);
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
    if (!topic.empty() && !Find(topic))
      throw Failure(kExitUsage, "unknown command " + Quote(topic) + DidYouMean(topic, parser.CommandNames()),
                    Usage());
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
  auto describe = [&parser](const CLI::App &app, std::vector<OptionInfo> &into) {
    std::vector<OptionInfo> named;
    for (const CLI::Option *option : app.get_options()) {
      if (option->get_group().empty()) continue;
      OptionInfo info;
      info.positional = option->get_positional();
      info.name = option->get_name(info.positional, false);
      if (info.positional) {
        const auto shown = parser.formatter->positional.find(option);
        if (shown != parser.formatter->positional.end()) info.name = shown->second;
      }
      // The type as --help shows it, without the checks CLI11 appends.
      info.type = option->get_type_name();
      const size_t colon = info.type.find(':');
      if (colon != std::string::npos && info.type.find('{', colon) == colon + 1) {
        // "PLACE:{default,right}": the words it takes.
        std::string list = info.type.substr(colon + 2, info.type.find('}', colon) - colon - 2);
        for (size_t at = 0; at <= list.size();) {
          const size_t comma = std::min(list.find(',', at), list.size());
          info.choices.push_back(list.substr(at, comma - at));
          at = comma + 1;
        }
      }
      info.type = info.type.substr(0, colon);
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
  line.about = kAbout;
  line.footer = Footer();
  line.examples = Examples();
  describe(parser.app, line.global);
  for (const Command *command : Commands()) {
    const CLI::App *sub = parser.app.get_subcommand(command->name);
    CommandInfo info;
    info.name = command->name;
    info.summary = command->summary;
    info.usage = CommandUsage(parser, sub);
    info.words = parser.usage.at(command->name);
    info.examples = Lines(command->examples);
    describe(*sub, info.options);
    line.commands.push_back(info);
  }
  return line;
}

}  // namespace cli
