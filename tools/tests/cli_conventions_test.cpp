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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "commands/cli_app.h"
#include "commands/commands.h"
#include "words/codes.h"
#include "cli_run.h"

namespace cli_test {
// Named: the test files are compiled together, and cli_test.cpp has
// helpers of these names too.
namespace conventions {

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
    // replay brings its own ports: a recording that is not there.
    if (name == "replay") {
      ExpectPureJson(Discrobot({"--json", "replay", "no-such-recording.jsonl"}), 4);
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
  ExpectPureJson(recorded, 8);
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
  // The global --record is offered after the command too, as every global option is.
  EXPECT_EQ(complete("discrobot --json publish 2 --rec"), "--record-time --record-cmd --record\n");
  EXPECT_EQ(complete("discrobot help pu"), "publish\n");
  // The places each command's option takes, and its argument's.
  EXPECT_EQ(complete("discrobot load-drive 2 --from ''"), "default right left printer\n");
  EXPECT_EQ(complete("discrobot load-printer --from ''"), "default right left\n");
  EXPECT_EQ(complete("discrobot unload-printer 2 --to ''"), "default right left reject\n");
  EXPECT_EQ(complete("discrobot publish --output ''"), "default left reject\n");
  EXPECT_EQ(complete("discrobot move 2 ''"), "right left\n");
  EXPECT_EQ(complete("discrobot move 2 left ''"), "right left reject\n");
  EXPECT_EQ(complete("discrobot move left r"), "right reject\n") << "the robot left out";
  // on/off, get/set/restore.
  EXPECT_EQ(complete("discrobot options 2 --kiosk ''"), "on off\n");
  EXPECT_EQ(complete("discrobot printer-settings ''"), "get set restore\n");
  EXPECT_EQ(complete("discrobot --log-level ''"), "1 2 3 4 5\n");
  EXPECT_EQ(complete("discrobot --log list printer-settings ''"), "get set restore\n") << "a log named list";
  // The robots' numbers, as discrobot list gives them on the robots the
  // line names: the program is on the PATH, as an installed one is.
  const std::string bin = std::string(DISCROBOT_CLI).substr(0, std::string(DISCROBOT_CLI).rfind('/'));
  const std::string state = NewTempFolder("discrobot-completion-");
  auto with_robots = [&](const std::string &words) {
    return complete("); export PATH='" + bin + "':\"$PATH\" XDG_STATE_HOME='" + state + "'; COMP_WORDS=(" + words);
  };
  EXPECT_EQ(with_robots("discrobot status ''"), "1 2\n");
  EXPECT_EQ(with_robots("discrobot move ''"), "1 2 right left\n");
  EXPECT_EQ(with_robots("discrobot printer-settings get ''"), "1 2\n");
  EXPECT_EQ(with_robots("discrobot --sim '" + std::string(DISCROBOT_DOCS) + "/examples/cover-open.json' info ''"), "1\n");
  std::filesystem::remove_all(state);
#endif
}

// ---- The parser's messages, in the house's one line -------------------------

// What CLI11 itself says, which must never reach the user.
const char *const kParserWords[] = {"The following argument", "is required", "required but received",
                                    "Could not convert", " not in {", "Print this help message", "REQUIRED",
                                    "Positionals:", "(2x)", "TEXT"};

void ExpectNoParserWords(const std::string &text) {
  for (const char *words : kParserWords) EXPECT_FALSE(Contains(text, words)) << words << " in: " << text;
}

TEST(Conventions, TheParsersMistakesAreToldInTheHousesOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"status", "1", "2"},
       "discrobot: unexpected argument '2'; usage: discrobot status [ROBOT] [OPTIONS]; see discrobot help status"},
      {{"status", "1", "extra", "words"},
       "discrobot: unexpected arguments 'extra' and 'words'; usage: discrobot status [ROBOT] [OPTIONS]; see "
       "discrobot help status"},
      {{"list", "2"}, "discrobot: unexpected argument '2'; usage: discrobot list; see discrobot help list"},
      {{"move"},
       "discrobot: move: FROM and TO are missing; usage: discrobot move [ROBOT] FROM TO [OPTIONS]; see discrobot "
       "help move"},
      {{"move", "left"},
       "discrobot: move: TO (right, left or reject) is missing; usage: discrobot move [ROBOT] FROM TO [OPTIONS]; "
       "see discrobot help move"},
      {{"move", "2", "left", "right", "extra"},
       "discrobot: unexpected argument 'extra'; usage: discrobot move [ROBOT] FROM TO [OPTIONS]; see discrobot "
       "help move"},
      {{"printer-settings"},
       "discrobot: printer-settings: ACTION (get, set or restore) is missing; usage: discrobot printer-settings "
       "ACTION [PRINTER] [OPTIONS]; see discrobot help printer-settings"},
      {{"printer-settings", "fetch"},
       "discrobot: ACTION: takes get, set or restore, not \"fetch\"; see discrobot help printer-settings"},
      {{"load-drive", "--from"},
       "discrobot: --from: takes default, right, left or printer, and none was given; see discrobot help "
       "load-drive"},
      {{"load-drive", "2", "--timeout"},
       "discrobot: --timeout: takes robot seconds from 0 to 4294967, and none was given; see discrobot help "
       "load-drive"},
      {{"list", "--log"}, "discrobot: --log: takes a file name, and none was given; see discrobot --help"},
      {{"--log-level", "2", "--log-level", "3", "list"},
       "discrobot: --log-level: given more than once; it takes one value; see discrobot --help"},
      {{"status", "--watch=maybe"}, "discrobot: --watch: takes no value, not \"maybe\"; see discrobot help status"},
      {{"status", "2", "--wacth"},
       "discrobot: unknown option '--wacth' for status (did you mean --watch?); usage: discrobot status [ROBOT] "
       "[OPTIONS]; see discrobot help status"},
      {{"list", "--bogus"},
       "discrobot: unknown option '--bogus' for list; usage: discrobot list; see discrobot help list"},
      {{"--jsn", "list"},
       "discrobot: unknown option '--jsn' (did you mean --json?); usage: discrobot [OPTIONS] COMMAND [ARGS]; see "
       "discrobot --help"},
      {{"--sim", "a.json", "b", "list"},
       "discrobot: unexpected argument 'b' before the command; usage: discrobot [OPTIONS] COMMAND [ARGS]; see "
       "discrobot --help"},
      {{"help", "publish", "extra"},
       "discrobot: unexpected argument 'extra'; usage: discrobot help [COMMAND]; see discrobot --help"},
      {{"publish", "--record-ms", "soon"},
       "discrobot: --record-ms: takes milliseconds from 0 to 4294967295, not \"soon\"; see discrobot help publish"},
      {{"--print-completion", "zsh"}, "discrobot: --print-completion: takes bash, not \"zsh\"; see discrobot --help"},
      {{"status", "2", "--for", "30"}, "discrobot: --for: goes with --watch only; see discrobot help status"},
  };
  // Each is refused by the parser, before anything runs: as given, on
  // Windows too.
  const Start as_given{.as_given = true};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Ran ran = Discrobot(c.args, std::chrono::seconds(60), as_given);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, c.line + "\n");
    EXPECT_EQ(ran.out, "");
  }
  // An unknown command, or option before one, is told with the closest
  // ones and the usage after the line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> closest = {
      {{"statsu"}, "discrobot: unknown command 'statsu' (did you mean status?)"},
      {{"lsit"}, "discrobot: unknown command 'lsit' (did you mean list?)"},
      {{"load"}, "discrobot: unknown command 'load' (did you mean load-drive, load-printer or load-printer-from-drive?)"},
      {{"help", "pubish"}, "discrobot: unknown command 'pubish' (did you mean publish?)"},
      {{"--verison"}, "discrobot: unknown option '--verison' (did you mean --version?)"}};
  for (const auto &[args, line] : closest) {
    SCOPED_TRACE(line);
    const Ran ran = Discrobot(args, std::chrono::seconds(60), as_given);
    EXPECT_EQ(ran.status, 2);
    ASSERT_FALSE(ran.ErrLines().empty());
    EXPECT_EQ(ran.ErrLines()[0], line);
    EXPECT_EQ(ran.ErrLines()[1].rfind("usage: discrobot [OPTIONS] COMMAND", 0), 0u) << ran.err;
  }
}

TEST(Conventions, NoHelpSaysWhatTheParserWouldSay) {
  ExpectNoParserWords(Discrobot({"--help"}).out);
  for (const cli::Command *command : cli::Commands()) {
    SCOPED_TRACE(command->name);
    const std::string help = Discrobot({"help", command->name}).out;
    ExpectNoParserWords(help);
    // Its usage is the house's, as its errors give it.
    EXPECT_TRUE(Contains(help, "Usage: discrobot " + std::string(command->name))) << help;
  }
  EXPECT_TRUE(Contains(Discrobot({"help", "move"}).out, "Usage: discrobot move [ROBOT] FROM TO [OPTIONS]\n"));
  EXPECT_TRUE(Contains(Discrobot({"help", "printer-settings"}).out,
                       "  ACTION {get,set,restore}  get, set or restore\n"));
}

// Every count and time of the command line is decimal digits, a time with
// a decimal fraction if it likes: a hex number, an exponent, a sign or a
// space is refused with one line naming the option and what it takes.
TEST(Conventions, EveryNumberIsDecimalDigits) {
  const cli::CommandLineInfo line = cli::DescribeCommandLine();
  const std::set<std::string> number_types = {"N", "SECONDS", "MS", "DPI", "N,..."};
  // What a command needs to get as far as its options.
  const std::map<std::string, std::vector<std::string>> needs = {{"move", {"left", "right"}},
                                                                 {"printer-settings", {"get"}},
                                                                 {"status", {"--watch"}}};
  struct Number {
    std::vector<std::string> before;  // up to the option
    std::string option, type;
  };
  std::vector<Number> numbers;
  for (const cli::OptionInfo &o : line.global)
    if (number_types.count(o.type)) numbers.push_back({{}, o.name, o.type});
  for (const cli::CommandInfo &c : line.commands)
    for (const cli::OptionInfo &o : c.options)
      if (!o.positional && number_types.count(o.type)) {
        std::vector<std::string> before = {c.name};
        if (needs.count(c.name)) before.insert(before.end(), needs.at(c.name).begin(), needs.at(c.name).end());
        numbers.push_back({before, o.name, o.type});
      }
  ASSERT_GE(numbers.size(), 10u);
  for (const Number &n : numbers) {
    SCOPED_TRACE(n.option + " of " + (n.before.empty() ? "discrobot" : n.before[0]));
    auto with = [&](const std::string &value, const std::string &last) {
      std::vector<std::string> args = n.before;
      args.push_back(n.option);
      args.push_back(value);
      args.push_back(last);
      return Discrobot(args);
    };
    for (const char *bad : {"0x10", "1e3", "+5", "-5", " 5", "5 ", "", "5,5.", "1_0", "\xD9\xA3"}) {
      SCOPED_TRACE("\"" + std::string(bad) + "\"");
      // A list of numbers refuses a bad one among good ones too.
      const Ran ran = with(n.type == "N,..." ? "1," + std::string(bad) : std::string(bad), "--help");
      EXPECT_EQ(ran.status, 2);
      EXPECT_EQ(ran.ErrLines().size(), 1u) << ran.err;
      EXPECT_EQ(ran.err.rfind("discrobot: " + n.option + ": takes ", 0), 0u) << ran.err;
      EXPECT_EQ(ran.out, "");
    }
    // A time keeps its fraction.
    if (n.type == "SECONDS") {
      const Ran ran = with("1.5", "--help");
      EXPECT_EQ(ran.status, 0) << ran.err;
    }
  }
  EXPECT_EQ(Discrobot({"--speed", "0.5", "--help"}).status, 0);
  // No file name is an empty one.
  for (const char *option : {"--log", "--trace"}) {
    const Ran ran = Discrobot({option, "", "list"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "discrobot: " + std::string(option) + ": takes a file name, not an empty one; see discrobot --help\n");
  }
}

// ---- Exit statuses, counters, the trace -------------------------------------

// One table of exit statuses: --help's footer and the man page are made
// from it, and docs/cli.md's table is the same.
TEST(Conventions, TheExitStatusesAreOneTable) {
  const auto statuses = cli::ExitStatuses();
  std::vector<std::string> rows;
  for (const cli::ExitStatusRow &row : statuses)
    rows.push_back("| " + std::to_string(row.status) + " | " + row.meaning + " |");
  const std::string docs = ReadText(std::string(DISCROBOT_DOCS) + "/cli.md");
  const std::string section = docs.substr(docs.find("## Exit status"));
  std::vector<std::string> in_docs;
  std::istringstream lines(section.substr(0, section.find("\n\n", section.find("| Status |"))));
  for (std::string row; std::getline(lines, row);)
    if (std::regex_match(row, std::regex(R"(\| \d+ \| .*)"))) in_docs.push_back(row);
  EXPECT_EQ(in_docs, rows) << "docs/cli.md's exit statuses are tools/words/codes.cpp's";

  const std::string help = Discrobot({"--help"}).out;
  const std::string man = Discrobot({"--print-man"}).out;
  const std::string man_section = man.substr(man.find(".SH \"EXIT STATUS\""));
  size_t at = 0, man_at = 0;
  for (const cli::ExitStatusRow &row : statuses) {
    SCOPED_TRACE(row.status);
    std::string number = std::to_string(row.status);
    const size_t found = help.find("\n  " + number + std::string(5 - number.size(), ' ') + cli::PlainMeaning(row) + "\n");
    EXPECT_NE(found, std::string::npos) << help;
    EXPECT_GT(found, at) << "in order";
    at = found;
    const size_t man_found = man_section.find(".TP\n.B " + number + "\n");
    EXPECT_NE(man_found, std::string::npos);
    EXPECT_GT(man_found + 1, man_at);
    man_at = man_found;
  }
  EXPECT_EQ(statuses.size(), 12u);
  bool incomplete = false;
  for (const cli::ExitStatusRow &row : statuses)
    if (row.status == cli::kExitIncomplete)
      incomplete = std::string(row.meaning) == "the run ended with discs rejected or not finished";
  EXPECT_TRUE(incomplete);
}

TEST(Conventions, StatusNamesEachCounter) {
  const Ran ran = Discrobot({"status", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const char *row : {"  counters   1-3: 0, the largest of discs picked, discs put down and labels printed\n",
                          "             4:   0, commands received\n",
                          "             5:   0, seconds of robot time since the robot was made\n",
                          "             6:   0, robotics resets\n"})
    EXPECT_TRUE(Contains(ran.out, row)) << ran.out;
  // A watch leaves the seconds out: they would be a change at every look.
  const Ran watch = Discrobot({"--speed", "0", "status", "2", "--watch", "--for", "2"});
  ASSERT_EQ(watch.status, 0) << watch.err;
  EXPECT_TRUE(Contains(watch.out, "             4:   0, commands received\n             6:   0, robotics resets\n"))
      << watch.out;
}

TEST(Conventions, ATraceFileThatCannotBeWrittenSaysWhy) {
  const std::string folder = NewTempFolder("discrobot-trace-");
  const std::string missing = folder + "/no-such-folder/run.json";
  const Ran ran = Discrobot({"--trace", missing, "list"});
  EXPECT_EQ(ran.status, 4);
  EXPECT_EQ(ran.err, "discrobot: cannot write the trace file " + missing + ": " + std::strerror(ENOENT) + "\n");
  const Ran into_folder = Discrobot({"--trace", folder, "list"});
  EXPECT_EQ(into_folder.status, 4);
  EXPECT_EQ(into_folder.err, "discrobot: cannot write the trace file " + folder + ": it is a folder\n");
#ifndef _WIN32
  // Nothing but a regular file: a FIFO would hold the command in its open,
  // a link would have it write where the link points.
  const std::string fifo = folder + "/fifo", link = folder + "/link.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(folder + "/elsewhere.json", link);
  for (const auto &[path, why] : {std::pair{fifo, "it is not a regular file (a device, a FIFO or a socket)"},
                                  std::pair{link, "it is a symbolic link"}}) {
    const Ran refused = Discrobot({"--trace", path, "list"}, std::chrono::seconds(20));
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.err, "discrobot: cannot write the trace file " + path + ": " + why + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere.json"));
#endif
  std::filesystem::remove_all(folder);
}

// ---- The man page ----------------------------------------------------------

// A section of the man page, from its .SH to the next.
std::string ManSection(const std::string &man, const std::string &name) {
  const size_t at = man.find(".SH " + name + "\n");
  if (at == std::string::npos) return {};
  const size_t end = man.find("\n.SH ", at + 1);
  return man.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(Conventions, TheManPageHasFilesEnvironmentAndSeeAlsoOfInstalledDocuments) {
  const std::string man = Discrobot({"--print-man"}).out;
  const std::string files = ManSection(man, "FILES");
  for (const char *file : {"discrobot/sim\\-state", "STATE.lock", "discrobot\\-UID", "ROBOT\\-PID.job", "ROBOT\\-PID.ended"})
    EXPECT_TRUE(Contains(files, file)) << file << " in " << files;
  // Every variable the program reads, as its source reads them.
  const std::string environment = ManSection(man, "ENVIRONMENT");
  std::set<std::string> read;
  const std::filesystem::path tools = std::filesystem::path(DISCROBOT_DOCS) / ".." / "tools";
  for (const auto &entry : std::filesystem::recursive_directory_iterator(tools)) {
    // The program's own files, not its tests'.
    const std::filesystem::path relative = std::filesystem::relative(entry.path(), tools);
    if (entry.path().extension() != ".cpp" || *relative.begin() == "tests") continue;
    const std::string source = ReadText(entry.path().string());
    const std::regex getenv(R"re(getenv\("([A-Z_]+)"\))re");
    for (std::sregex_iterator it(source.begin(), source.end(), getenv), end; it != end; ++it) read.insert((*it)[1]);
  }
  EXPECT_GE(read.size(), 4u);
  // The temporary folder, as the standard library finds it.
  read.insert("TMPDIR");
  for (const std::string &variable : read)
    EXPECT_TRUE(Contains(environment, ".B " + variable))
        << variable << " in " << environment;
  // SEE ALSO names documents that are installed with the program
  // (cmake/Install.cmake; the installed package's test looks for them).
  const std::string see_also = ManSection(man, "\"SEE ALSO\"");
  const std::string install = ReadText(std::string(DISCROBOT_DOCS) + "/../cmake/Install.cmake");
  const std::regex document(R"(\\fI([a-z]+\.md)\\fR)");
  int named = 0;
  for (std::sregex_iterator it(see_also.begin(), see_also.end(), document), end; it != end; ++it, ++named) {
    EXPECT_TRUE(std::filesystem::exists(std::string(DISCROBOT_DOCS) + "/" + (*it)[1].str())) << (*it)[1];
    EXPECT_TRUE(Contains(install, "docs/" + (*it)[1].str())) << (*it)[1] << " is not installed";
  }
  EXPECT_GT(named, 0) << see_also;
  EXPECT_FALSE(Contains(see_also, "source")) << "no document of the source tree";
}

// The man page's EXAMPLES run as they are on the built-in robots, in order
// from their start; so do --help's.
TEST(Conventions, TheManPagesExamplesRunOnTheBuiltInRobots) {
#ifdef _WIN32
  GTEST_SKIP() << "sh command lines";
#else
  const std::string man = Discrobot({"--print-man"}).out;
  const std::string examples = ManSection(man, "EXAMPLES");
  std::vector<std::string> lines;
  const std::regex block(R"(\.nf\n([^\n]*)\n\.fi)");
  for (std::sregex_iterator it(examples.begin(), examples.end(), block), end; it != end; ++it)
    lines.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
  ASSERT_GE(lines.size(), 5u) << examples;
  const std::string help = Discrobot({"--help"}).out;
  const std::string bin = std::string(DISCROBOT_CLI).substr(0, std::string(DISCROBOT_CLI).rfind('/'));
  const std::string state = NewTempFolder("discrobot-examples-");
  for (const std::string &example : lines) {
    SCOPED_TRACE(example);
    EXPECT_TRUE(Contains(help, "\n  " + example + "\n")) << "--help ends with the same examples";
    const std::string command = "cd '" + state + "' && PATH='" + bin + "':\"$PATH\" XDG_STATE_HOME='" + state +
                                "' XDG_RUNTIME_DIR='" + state + "' " + example + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::filesystem::remove_all(state);
#endif
}

}  // namespace conventions
}  // namespace cli_test
