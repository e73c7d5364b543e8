// The parser's errors in the house's words: one line, what is wrong and
// the command's usage or what the option takes, and the closest words to a
// misspelt one. Nothing CLI11 says reaches the user as CLI11 says it.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/parser.h"

namespace cli {

std::string CommandUsage(const Parser &p, const CLI::App *sub) {
  if (!sub) return "discrobot [OPTIONS] COMMAND [ARGS]";
  const std::string line = p.formatter->make_usage(sub, "discrobot " + sub->get_name());
  return line.substr(line.find(": ") + 2, line.find('\n') - line.find(": ") - 2);
}

namespace {

// The names of an app's options, for "did you mean".
std::vector<std::string> OptionNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::Option *option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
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

}  // namespace

Failure ParseFailure(const Parser &p, const CLI::ParseError &e, int argc, char **argv) {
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

}  // namespace cli
