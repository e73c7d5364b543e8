// The conventions of the command line: --version, help, an unknown or
// bare command, pure JSON with --json on every command's error paths, the
// places each movement offers, the log's mark of each run, and the man
// page, the completion and docs/cli.md listing what --help lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "cli_run.h"

namespace cli_test {
// Named: the test files are compiled together, and cli_test.cpp has
// helpers of these names too.
namespace conventions {

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Conventions, VersionIsTheProjects) {
  const Ran text = Discrobot({"--version"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "discrobot " DISCROBOT_PROJECT_VERSION "\n");
  const Ran json = Discrobot({"--json", "--version"});
  EXPECT_EQ(json.Last("version")["text"], "discrobot " DISCROBOT_PROJECT_VERSION "\n");
}

TEST(Conventions, HelpCommandIsTheHelpOption) {
  EXPECT_EQ(Discrobot({"help"}).out, Discrobot({"--help"}).out);
  const Ran publish = Discrobot({"help", "publish"});
  EXPECT_EQ(publish.status, 0);
  EXPECT_EQ(publish.out, Discrobot({"publish", "--help"}).out);
  EXPECT_TRUE(Contains(publish.out, "--record-time")) << publish.out;
  EXPECT_FALSE(Contains(publish.out, "--record-ms")) << "the old name is hidden";
}

// A command line with no command, or one the table does not have: named in
// the error line, the usage after it, status 2.
TEST(Conventions, AnUnknownOrMissingCommandIsNamedWithTheUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"bogus"}, "discrobot: unknown command 'bogus'"},
      {{"--json-ish"}, "discrobot: unknown option '--json-ish'"},
      {{}, "discrobot: no command given"},
      {{"--sim"}, "discrobot: no command given"},
      {{"help", "bogus"}, "discrobot: unknown command 'bogus'"}};
  for (const auto &[args, says] : cases) {
    SCOPED_TRACE(says);
    const Ran ran = Discrobot(args);
    EXPECT_EQ(ran.status, 2);
    const std::vector<std::string> lines = ran.ErrLines();
    ASSERT_GE(lines.size(), 2u) << ran.err;
    EXPECT_EQ(lines[0], says);
    EXPECT_EQ(lines[1].rfind("usage: discrobot [OPTIONS] COMMAND", 0), 0u) << ran.err;
    EXPECT_TRUE(Contains(ran.err, " printer-settings ")) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
}

// With --json: standard output holds JSON objects only, and a failure is
// one object on standard error with its status.
void ExpectPureJson(const Ran &ran, int status) {
  EXPECT_EQ(ran.status, status) << ran.err;
  for (const std::string &line : ran.OutLines()) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << "standard output: " << line;
  }
  if (status >= 2 && status <= 5) {
    const std::vector<std::string> lines = ran.ErrLines();
    ASSERT_EQ(lines.size(), 1u) << ran.err;
    const nlohmann::json error = nlohmann::json::parse(lines[0], nullptr, false);
    ASSERT_TRUE(error.is_object()) << ran.err;
    EXPECT_EQ(error["event"], "error");
    EXPECT_EQ(error["status"], status);
    EXPECT_TRUE(error["error"].is_string());
  }
}

TEST(Conventions, JsonOutputIsPureOnEveryCommandsErrorPaths) {
  // What a command needs to get as far as looking for its robot.
  const std::map<std::string, std::vector<std::string>> needs = {{"move", {"left", "right"}},
                                                                 {"printer-settings", {"get"}}};
  for (const cli::Command *command : cli::Commands()) {
    const std::string name = command->name;
    SCOPED_TRACE(name);
    ExpectPureJson(Discrobot({"--json", name, "--no-such-option"}), 2);
    if (name == "help") {
      ExpectPureJson(Discrobot({"--json", "help", "bogus"}), 2);
      continue;
    }
    // jobs looks for no robot.
    if (name == "jobs") {
      ExpectPureJson(Discrobot({"--json", "jobs"}), 0);
      continue;
    }
    // No robot found: list says so too.
    std::vector<std::string> args = {"--json", "--sim", Scenario("no_robots"), name};
    if (needs.count(name)) args.insert(args.end(), needs.at(name).begin(), needs.at(name).end());
    ExpectPureJson(Discrobot(args), 3);
  }
  // Failures after events: a robot error, a wait out of time, a refusal.
  // A name that is not UTF-8 is still told as JSON (it was thrown from
  // inside the JSON writer once).
  ExpectPureJson(Discrobot({"--json", "info\xf6\xcf"}), 2);
  ExpectPureJson(Discrobot({"--json", "unload-printer", "2"}), 6);
  ExpectPureJson(Discrobot({"--json", "wait-printing", "1"}), 7);
  ExpectPureJson(Discrobot({"--json", "move", "2", "left", "left"}), 2);
  ExpectPureJson(Discrobot({"--json", "--sim", Scenario("no_device_mode"), "printer-settings", "get"}), 5);
  ExpectPureJson(Discrobot({"--json", "--sim", Scenario("broken"), "list"}), 4);
  // A word that is no UTF-8, in the error.
  ExpectPureJson(Discrobot({"--json", "info", "json", "inf\xe4"}), 2);
  // The recording command's output goes to standard error.
  const std::string record = OnThisShell("echo recording $DISCROBOT_DISC; test $DISCROBOT_DISC = 1",
                                         "echo recording %DISCROBOT_DISC% & if not %DISCROBOT_DISC%==1 exit 1");
  const Ran recorded = Discrobot({"--json", "publish", "2", "--discs", "2", "--record-cmd", record});
  ExpectPureJson(recorded, 0);
  EXPECT_TRUE(Contains(recorded.err, "recording 2")) << recorded.err;
  EXPECT_EQ(recorded.Last("summary")["rejected"], 1);
}

TEST(Conventions, ListWithNoRobotFoundIsTheNoSuchRobotStatus) {
  const Ran ran = Discrobot({"--sim", Scenario("no_robots"), "list"});
  EXPECT_EQ(ran.status, 3);
  EXPECT_TRUE(Contains(ran.err, "no robot found on the simulator")) << ran.err;
}

TEST(Conventions, PublishingOneDiscSaysSoInOneTimeFormat) {
  const Ran ran = Discrobot({"publish", "2", "--discs", "1", "--record-time", "5"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Contains(ran.out, "publishing 1 disc on")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "recording simulated, 5.0 s each")) << ran.out;
  const std::regex one_time(R"(\| time per disc +\| \d+\.\d s +\|)");
  EXPECT_TRUE(std::regex_search(ran.out, one_time)) << ran.out;
  // The old name, in milliseconds, still works.
  const Ran old = Discrobot({"publish", "2", "--discs", "1", "--record-ms", "5000"});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(Contains(old.out, "recording simulated, 5.0 s each")) << old.out;
}

// Each movement offers exactly the places its library call takes (robot.h):
// --help lists them, the library takes each, and any other word is refused
// before the call, with the exit status of a bad command line.
TEST(Conventions, EveryMovementOffersThePlacesItsCallTakes) {
  const std::vector<std::string> words = {"default", "right", "left", "printer", "reject"};
  struct Offer {
    std::vector<std::string> args;  // up to the option
    std::set<std::string> takes;
  };
  const std::vector<Offer> offers = {
      {{"load-drive", "2", "--from"}, {"default", "right", "left", "printer"}},
      {{"unload-drive", "2", "--to"}, {"default", "right", "left", "reject"}},
      {{"load-printer", "2", "--from"}, {"default", "right", "left"}},
      {{"unload-printer", "2", "--to"}, {"default", "right", "left", "reject"}},
      // The right bin is where a run takes its blank discs from.
      {{"publish", "2", "--discs", "1", "--record-time", "1", "--output"}, {"default", "left", "reject"}}};
  for (const Offer &offer : offers) {
    const std::string &option = offer.args.back();
    SCOPED_TRACE(offer.args[0] + " " + option);
    std::smatch listed;
    const std::string help = Discrobot({"help", offer.args[0]}).out;
    ASSERT_TRUE(std::regex_search(help, listed, std::regex(option + R"( PLACE:\{([a-z,]+)\})"))) << help;
    std::set<std::string> in_help;
    std::istringstream list(listed[1].str());
    for (std::string word; std::getline(list, word, ',');) in_help.insert(word);
    EXPECT_EQ(in_help, offer.takes);
    for (const std::string &word : words) {
      std::vector<std::string> args = offer.args;
      args.push_back(word);
      const Ran ran = Discrobot(args);
      if (offer.takes.count(word)) {
        EXPECT_NE(ran.status, 2) << word << ": " << ran.err;
        EXPECT_FALSE(Contains(ran.err, "RES_INVALID_LOCATION")) << word << ": " << ran.err;
      } else {
        EXPECT_EQ(ran.status, 2) << word;
        EXPECT_TRUE(Contains(ran.err, option + ": takes ")) << word << ": " << ran.err;
      }
    }
  }
  // move takes a bin to the other bin or to the reject.
  const std::set<std::pair<std::string, std::string>> pairs = {
      {"left", "right"}, {"left", "reject"}, {"right", "left"}, {"right", "reject"}};
  for (const std::string &from : words)
    for (const std::string &to : words) {
      const Ran ran = Discrobot({"move", "2", from, to});
      if (pairs.count({from, to})) {
        EXPECT_NE(ran.status, 2) << from << " " << to << ": " << ran.err;
        EXPECT_FALSE(Contains(ran.err, "RES_INVALID_LOCATION")) << ran.err;
      } else {
        EXPECT_EQ(ran.status, 2) << from << " " << to << ": " << ran.err;
      }
    }
}

// --log marks where each run begins, with the real date and time and the
// command line, before the library's first line; the library's lines carry
// the real date too, robot time starting from it.
TEST(Conventions, EachRunMarksItsStartInTheLog) {
  const std::string log = ::testing::TempDir() + "discrobot-log-" + std::to_string(ThisProcess()) + ".log";
  std::remove(log.c_str());
  auto today = [] {
    const std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    char iso[16], us[16];
    std::strftime(iso, sizeof iso, "%Y-%m-%d", &local);
    std::strftime(us, sizeof us, "%m/%d/%Y", &local);
    return std::pair<std::string, std::string>(iso, us);
  };
  const auto before = today();
  ASSERT_EQ(Discrobot({"--log", log, "status", "2"}).status, 0);
  ASSERT_EQ(Discrobot({"--log", log, "--log-level", "4", "reset", "Quillon Pro"}).status, 0);
  const auto after = today();
  const std::string content = ReadText(log);
  std::remove(log.c_str());
  std::vector<std::string> lines;
  std::istringstream text(content);
  // A Windows log's lines end in \r\n.
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
  const std::regex header(R"(^==== discrobot run of (\d{4}-\d\d-\d\d) \d\d:\d\d:\d\d \(process \d+\): (.*)$)");
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, header)) continue;
    starts.push_back(i);
    EXPECT_TRUE(m[1] == before.first || m[1] == after.first) << lines[i];
    ASSERT_LT(i + 1, lines.size());
    EXPECT_TRUE(lines[i + 1].rfind(before.second, 0) == 0 || lines[i + 1].rfind(after.second, 0) == 0)
        << "the library's first line is on the real date: " << lines[i + 1];
  }
  ASSERT_EQ(starts.size(), 2u) << content;
  EXPECT_EQ(starts[0], 0u);
  EXPECT_TRUE(Contains(lines[starts[0]], ": " + ShellWord(Binary()) + " --log " + ShellWord(log) + " status 2"))
      << lines[starts[0]];
  EXPECT_TRUE(Contains(lines[starts[1]], " --log-level 4 reset " + ShellWord("Quillon Pro"))) << lines[starts[1]];
}

// ---- What --help lists, and the texts that must agree with it ------------

using Listing = std::map<std::string, std::set<std::string>>;  // command ("" global) -> its options

std::set<std::string> OptionsOf(const std::string &help) {
  std::set<std::string> options;
  const std::regex option(R"(^  (?:-h,)?(--[a-z][a-z-]*))");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option) && m[1] != "--help") options.insert(m[1]);
  }
  return options;
}

Listing FromHelp() {
  Listing listing;
  const std::string help = Discrobot({"--help"}).out;
  listing[""] = OptionsOf(help.substr(0, help.find("\nCommands:")));
  const std::regex command(R"(^  ([a-z][a-z-]*)  )");
  std::istringstream lines(help.substr(help.find("\nCommands:")));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, command)) listing[m[1]] = OptionsOf(Discrobot({"help", m[1]}).out);
  }
  return listing;
}

// The man page: a .SS per command, a .TP per option.
Listing FromManPage(const std::string &page) {
  Listing listing;
  std::string section;
  bool commands = false;
  std::istringstream lines(page);
  const std::regex option(R"(^\\fB((?:\\-)+[a-z][a-z\\-]*)\\fR)");
  for (std::string line; std::getline(lines, line);) {
    if (line == ".SH COMMANDS") commands = true;
    if (line.rfind(".SH ", 0) == 0 && line != ".SH OPTIONS" && line != ".SH COMMANDS") section = "-";
    if (line == ".SH OPTIONS") section = "";
    if (commands && line.rfind(".SS ", 0) == 0) section = std::regex_replace(line.substr(4), std::regex(R"(\\-)"), "-");
    std::smatch m;
    if (section != "-" && std::regex_search(line, m, option)) {
      const std::string name = std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-");
      if (name != "--help") listing[section].insert(name);
    }
    if (commands && line.rfind(".SS ", 0) == 0) listing[section];
  }
  return listing;
}

// docs/cli.md: the global options' table, and the table of commands.
Listing FromDocs(const std::string &page) {
  Listing listing;
  const std::string global = page.substr(page.find("## Global options"));
  const std::string commands = page.substr(page.find("## Commands and their options"));
  const std::regex option(R"(`(--[a-z][a-z-]*))");
  std::istringstream global_lines(global.substr(0, global.find("\n## ")));
  for (std::string line; std::getline(global_lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first = line.substr(0, line.find(" | ", 2));
    for (std::sregex_iterator it(first.begin(), first.end(), option), end; it != end; ++it)
      if ((*it)[1] != "--help") listing[""].insert((*it)[1]);
  }
  std::istringstream command_lines(commands.substr(0, commands.find("\n## ")));
  // | `name` | arguments and options | what it does |: the cells part at
  // " | " (an escaped pipe, "\|", has no spaces round it).
  const std::regex row(R"(^\| `([a-z][a-z-]*)` \| )");
  for (std::string line; std::getline(command_lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::set<std::string> &options = listing[m[1]];
    const std::string rest = m.suffix();
    const std::string cell = rest.substr(0, rest.find(" | "));
    for (std::sregex_iterator it(cell.begin(), cell.end(), option), end; it != end; ++it) options.insert((*it)[1]);
  }
  return listing;
}

TEST(Conventions, TheManPageAndTheDocsListWhatHelpLists) {
  const Listing help = FromHelp();
  ASSERT_EQ(help.size(), cli::Commands().size() + 1) << "every command of the table, and the global options";
  const std::string man = Discrobot({"--print-man"}).out;
  ASSERT_FALSE(man.empty());
  // A cross build cannot run the program to make the page.
#ifdef DISCROBOT_CLI_MAN
  EXPECT_EQ(ReadText(DISCROBOT_CLI_MAN), man) << "the built man page is the program's";
#endif
  EXPECT_EQ(FromManPage(man), help);
  EXPECT_EQ(FromDocs(ReadText(std::string(DISCROBOT_DOCS) + "/cli.md")), help);
}

TEST(Conventions, BashCompletesCommandsAndTheirOptions) {
#ifndef DISCROBOT_CLI_COMPLETION
  GTEST_SKIP() << "the completion is bash's, made by running the program at build time: not in a cross build";
#else
  auto complete = [](const std::string &words) {
    const std::string script = "source '" DISCROBOT_CLI_COMPLETION "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _discrobot; echo \"${COMPREPLY[*]}\"";
    const std::string command = "bash -c '" + std::regex_replace(script, std::regex("'"), "'\\''") + "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[1024];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
  };
  EXPECT_EQ(complete("discrobot load-"), "load-drive load-printer load-printer-from-drive\n");
  EXPECT_EQ(complete("discrobot --json publish 2 --rec"), "--record-time --record-cmd\n");
  EXPECT_EQ(complete("discrobot help pu"), "publish\n");
#endif
}

}  // namespace conventions
}  // namespace cli_test
