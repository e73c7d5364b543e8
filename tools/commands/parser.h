// The parser of the command line, as its two files share it: cli_app.cpp,
// which builds it from the table of commands, and parse_mistakes.cpp,
// which tells its errors in the house's words. Only these two include it,
// and with it CLI11, whose headers cost as much to compile as the rest of
// the host's files together: the build compiles them as one unit.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/cli_app.h"
#include "commands/usage.h"
#include "words/codes.h"

namespace cli {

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

// The whole command line: the global options and every command of the
// table, each bound to its own variables.
struct Parser {
  CLI::App app{kSummary, "discrobot"};
  Globals extra;
  std::map<std::string, Invocation> invocations;
  std::map<std::string, std::vector<UsageWord>> usage;  // each command's positional words
  std::string help_topic;
  std::shared_ptr<HouseFormatter> formatter = std::make_shared<HouseFormatter>();

  explicit Parser(GlobalOptions &g);

  std::vector<std::string> CommandNames() const {
    std::vector<std::string> names;
    for (const Command *command : Commands()) names.emplace_back(command->name);
    return names;
  }
};

const Command *Find(const std::string &name);
// What an option takes, as its check names it.
std::string WhatItTakes(const CLI::Option &option);
// "discrobot move [ROBOT] FROM TO [OPTIONS]", or the program's own.
std::string CommandUsage(const Parser &p, const CLI::App *sub);
// The parser's error, as one line of the house's: what is wrong, and the
// command's usage or what the option takes.
Failure ParseFailure(const Parser &p, const CLI::ParseError &e, int argc, char **argv);

}  // namespace cli
