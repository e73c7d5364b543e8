// The parser of the command line (CLI11), built from the table of
// commands. It is the one unit that includes CLI11, whose headers cost as
// much to compile as the rest of the host's files together. Nothing CLI11
// says reaches the user as CLI11 says it: its help has the house's usage
// lines, and each of its errors becomes one line of the house's own.
#include "commands/cli_app.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

const char kAbout[] =
    "Without robots on this machine every command runs on the built-in simulator, on virtual time;\n"
    "the simulated robots are kept from one command to the next (--sim-reset starts them afresh).";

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

std::string Footer() {
  std::string footer = std::string(kAbout) + "\nExit status:";
  for (const ExitStatusRow &row : ExitStatuses()) {
    std::string status = std::to_string(row.status);
    status.resize(5, ' ');
    footer += "\n  " + status + PlainMeaning(row);
  }
  footer += "\nExamples:";
  for (const auto &[example, what] : kExamples) footer += std::string("\n  ") + example;
  return footer;
}

std::string Upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A number as a user types it: decimal digits, and where `fraction` a
// point and more digits; no sign, no exponent, no hex, no space.
bool IsDecimal(const std::string &text, bool fraction) {
  auto digits = [](const std::string &part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  const size_t point = text.find('.');
  if (point == std::string::npos) return digits(text);
  return fraction && digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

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

// What an option takes, as its check names it.
std::string WhatItTakes(const CLI::Option &option) {
  try {
    const std::string name = const_cast<CLI::Option &>(option).get_validator(0)->get_name();
    if (!name.empty()) return name;
  } catch (const CLI::OptionNotFound &) {
  }
  return "a value";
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

// The usage of a command's positionals: "[ROBOT] FROM TO", "ACTION [PRINTER]".
std::string UsageWords(const std::vector<UsageWord> &words) {
  std::string text;
  for (const UsageWord &word : words)
    text += (text.empty() ? "" : " ") + (word.optional ? "[" + word.name + "]" : word.name);
  return text;
}

// The help's usage lines and the names of positionals: the house's words
// ("Usage: discrobot move [ROBOT] FROM TO [OPTIONS]", "ROBOT"), not
// CLI11's ("places(2x)", "robot TEXT").
class HouseFormatter : public CLI::Formatter {
 public:
  std::map<const CLI::App *, std::string> usage;          // a command's positional words
  std::map<const CLI::Option *, std::string> positional;  // a positional's words
  std::map<const CLI::Option *, std::string> choices;     // "{get,set,restore}"

  std::string make_usage(const CLI::App *app, std::string name) const override {
    if (app->get_parent() == nullptr) return CLI::Formatter::make_usage(app, name);
    std::string line = get_label("Usage") + ": " + name;
    const auto words = usage.find(app);
    if (words != usage.end() && !words->second.empty()) line += " " + words->second;
    if (!app->get_options([app](const CLI::Option *o) {
              return o->nonpositional() && !o->get_group().empty() && o != app->get_help_ptr();
            }).empty())
      line += " [" + get_label("OPTIONS") + "]";
    return line + "\n";
  }
  std::string make_option_name(const CLI::Option *option, bool is_positional) const override {
    const auto name = positional.find(option);
    if (is_positional && name != positional.end()) return name->second;
    return CLI::Formatter::make_option_name(option, is_positional);
  }
  std::string make_option_opts(const CLI::Option *option) const override {
    if (!option->get_positional()) {
      // What an option needs, its help says in words.
      const std::string opts = CLI::Formatter::make_option_opts(option);
      return opts.substr(0, opts.find(" " + get_label("Needs") + ":"));
    }
    const auto words = choices.find(option);
    return words == choices.end() ? std::string() : " " + words->second;
  }
};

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

// The whole command line: the global options and every command of the
// table, each bound to its own variables.
struct Parser {
  CLI::App app{kSummary, "discrobot"};
  Globals extra;
  std::map<std::string, Invocation> invocations;
  std::map<std::string, std::vector<UsageWord>> usage;  // each command's positional words
  std::string help_topic;
  std::shared_ptr<HouseFormatter> formatter = std::make_shared<HouseFormatter>();

  explicit Parser(GlobalOptions &g) {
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

  std::vector<std::string> CommandNames() const {
    std::vector<std::string> names;
    for (const Command *command : Commands()) names.emplace_back(command->name);
    return names;
  }
};

const Command *Find(const std::string &name) {
  for (const Command *command : Commands())
    if (name == command->name) return command;
  return nullptr;
}

std::string Quote(const std::string &text) { return "'" + text + "'"; }

// The names of an app's options, for "did you mean".
std::vector<std::string> OptionNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::Option *option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// "discrobot move [ROBOT] FROM TO [OPTIONS]", or the program's own.
std::string CommandUsage(const Parser &p, const CLI::App *sub) {
  if (!sub) return "discrobot [OPTIONS] COMMAND [ARGS]";
  const std::string line = p.formatter->make_usage(sub, "discrobot " + sub->get_name());
  return line.substr(line.find(": ") + 2, line.find('\n') - line.find(": ") - 2);
}

std::string SeeHelp(const CLI::App *sub) {
  return !sub || sub->get_name() == "help" ? "discrobot --help" : "discrobot help " + sub->get_name();
}

// The end of a line about the command line's shape: the usage, and where
// to read more.
std::string UsageEnd(const Parser &p, const CLI::App *sub) {
  return "; usage: " + CommandUsage(p, sub) + "; see " + SeeHelp(sub);
}

// Where a word is on the command line: its index in argv, or argc.
int IndexOf(int argc, char **argv, const std::string &word, int from = 1) {
  for (int i = from; i < argc && argv[i]; ++i)
    if (word == argv[i] || (word.rfind("--", 0) == 0 && std::string(argv[i]).rfind(word + "=", 0) == 0)) return i;
  return argc;
}

// "a", "a and b", "a, b and c"; each word in quote.
std::string Both(const std::vector<std::string> &words, const std::string &quote = "") {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + quote + words[i] + quote;
  return text;
}

// Words given that no argument or option of the command takes.
Failure Unexpected(const Parser &p, const CLI::App *sub, const std::vector<std::string> &extras, int argc,
                   char **argv) {
  const std::string &first = extras.front();
  const int command_at = sub ? IndexOf(argc, argv, sub->get_name()) : argc;
  const bool before = IndexOf(argc, argv, first) < command_at;
  const CLI::App *where = before ? nullptr : sub;
  if (first.size() > 1 && first[0] == '-') {
    const std::string option = first.substr(0, first.find('='));
    std::vector<std::string> names = OptionNames(p.app);
    if (where) {
      const std::vector<std::string> own = OptionNames(*where);
      names.insert(names.begin(), own.begin(), own.end());
    }
    return Failure(kExitUsage, "unknown option " + Quote(option) + (where ? " for " + where->get_name() : "") +
                                   DidYouMean(option, names) + UsageEnd(p, where));
  }
  std::vector<std::string> positionals;
  for (const std::string &extra : extras)
    if (extra.size() < 2 || extra[0] != '-') positionals.push_back(extra);
  std::string what = positionals.size() == 1 ? "unexpected argument " : "unexpected arguments ";
  what += Both(positionals, "'");
  if (before) what += " before the command";
  if (!before && sub && sub->get_name() == "help") what += DidYouMean(first, p.CommandNames());
  return Failure(kExitUsage, what + UsageEnd(p, where));
}

// Positional words of the command that were not given.
Failure Missing(const Parser &p, const CLI::App *sub, const std::string &option, size_t given) {
  std::vector<UsageWord> words;
  for (const UsageWord &word : p.usage.at(sub->get_name()))
    if (word.option == option) words.push_back(word);
  size_t optional = 0;
  for (const UsageWord &word : words) optional += word.optional ? 1 : 0;
  std::vector<std::string> missing;
  std::string takes;
  // With fewer than it needs, the words given are the first of those it
  // needs: the optional ones are left out first.
  for (size_t i = optional + given; i < words.size(); ++i) {
    missing.push_back(words[i].name);
    if (missing.size() == 1 && !words[i].words.empty()) takes = " (" + Listed(words[i].words) + ")";
  }
  if (missing.empty()) missing.push_back(Upper(option));
  const std::string verb = missing.size() == 1 ? takes + " is missing" : " are missing";
  return Failure(kExitUsage, sub->get_name() + ": " + Both(missing) + verb + UsageEnd(p, sub));
}

const CLI::Option *FindOption(const CLI::App &app, const CLI::App *sub, const std::string &name) {
  if (sub)
    if (const CLI::Option *option = sub->get_option_no_throw(name)) return option;
  return app.get_option_no_throw(name);
}

// Whether the option is one of the program's, before the command.
bool IsGlobal(const CLI::App &app, const CLI::Option *option) {
  const std::vector<const CLI::Option *> global = app.get_options();
  return option && std::find(global.begin(), global.end(), option) != global.end();
}

// A hidden option has no name to give in CLI11's message: the first one
// on the command line is the one.
std::string HiddenOptionGiven(const CLI::App &app, const CLI::App *sub, int argc, char **argv) {
  for (const CLI::App *a : {sub, &app}) {
    if (!a) continue;
    for (const CLI::Option *option : a->get_options())
      if (option->get_group().empty() && !option->get_positional())
        for (const std::string &name : option->get_lnames())
          if (IndexOf(argc, argv, "--" + name) < argc) return "--" + name;
  }
  return {};
}

// The parser's error, as one line of the house's: what is wrong, and the
// command's usage or what the option takes.
Failure Bad(const Parser &p, const CLI::ParseError &e, int argc, char **argv) {
  const CLI::App &app = p.app;
  const std::vector<CLI::App *> chosen = app.get_subcommands();
  const CLI::App *sub = chosen.empty() ? nullptr : chosen.front();
  std::string what = e.what();
  if (what.rfind(": ", 0) == 0) what = HiddenOptionGiven(app, sub, argc, argv) + what;
  const std::string name = what.substr(0, what.find(':'));
  const CLI::Option *option = FindOption(app, sub, name);

  if (!sub && (dynamic_cast<const CLI::RequiredError *>(&e) || dynamic_cast<const CLI::ExtrasError *>(&e))) {
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty()) return Failure(kExitUsage, "no command given", Usage());
    if (rest.front().size() < 2 || rest.front()[0] != '-')
      return Failure(kExitUsage, "unknown command " + Quote(rest.front()) + DidYouMean(rest.front(), p.CommandNames()),
                     Usage());
    const std::string unknown = rest.front().substr(0, rest.front().find('='));
    return Failure(kExitUsage, "unknown option " + Quote(unknown) + DidYouMean(unknown, OptionNames(app)), Usage());
  }
  if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
    std::vector<std::string> extras = app.remaining(true);
    if (extras.empty()) extras.push_back("?");
    return Unexpected(p, sub, extras, argc, argv);
  }
  if (dynamic_cast<const CLI::RequiredError *>(&e)) {
    for (const CLI::Option *o : sub->get_options([](const CLI::Option *o) { return o->get_positional(); }))
      if (o->get_required() && o->count() == 0) return Missing(p, sub, o->get_name(true, false), 0);
    return Failure(kExitUsage, sub->get_name() + ": an argument is missing" + UsageEnd(p, sub));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) && option) {
    if (option->get_positional()) {
      const std::vector<std::string> given = option->results();
      const auto most = static_cast<size_t>(option->get_expected_max());
      if (given.size() > most)
        return Unexpected(p, sub, std::vector<std::string>(given.begin() + static_cast<long>(most), given.end()),
                          argc, argv);
      return Missing(p, sub, option->get_name(true, false), given.size());
    }
    const std::string where = "; see " + SeeHelp(IsGlobal(app, option) ? nullptr : sub);
    if (what.find("At Most") != std::string::npos)
      return Failure(kExitUsage, name + ": given more than once; it takes one value" + where);
    return Failure(kExitUsage, name + ": takes " + WhatItTakes(*option) + ", and none was given" + where);
  }
  if (dynamic_cast<const CLI::ConversionError *>(&e)) {
    // "Could not convert: --watch = maybe": a flag given a value.
    const size_t at = what.find(": "), equals = what.find(" = ");
    if (at != std::string::npos && equals != std::string::npos) {
      const std::string flag = what.substr(at + 2, equals - at - 2);
      const std::string value = what.substr(equals + 3);
      const CLI::Option *given = FindOption(app, sub, flag);
      return Failure(kExitUsage, flag + ": takes no value, not \"" + value + "\"; see " +
                                     SeeHelp(IsGlobal(app, given) ? nullptr : sub));
    }
  }
  if (dynamic_cast<const CLI::RequiresError *>(&e)) {
    // "--for requires --watch".
    const size_t at = what.find(" requires ");
    if (at != std::string::npos)
      return Failure(kExitUsage, what.substr(0, at) + ": goes with " + what.substr(at + 10) + " only; see " +
                                     SeeHelp(sub));
  }
  // A check's own words ("--from: takes ..."), a positional named as the
  // usage names it; a global option's error points to the program's help,
  // a command's to the command's.
  if (option && option->get_positional()) {
    const auto shown = p.formatter->positional.find(option);
    if (shown != p.formatter->positional.end()) what = shown->second + what.substr(name.size());
  }
  return Failure(kExitUsage, what + "; see " + SeeHelp(IsGlobal(app, option) ? nullptr : sub));
}

}  // namespace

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
    throw Bad(parser, e, argc, argv);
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
  for (const auto &[example, what] : kExamples) line.examples.emplace_back(example, what);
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
