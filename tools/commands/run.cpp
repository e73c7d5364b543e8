// The command line of discrobot: parsed (cli_app.cpp), then its command
// run on a session, with every failure turned into its line (or object,
// with --json) and exit status.
#include "commands/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/cli_app.h"
#include "words/codes.h"
#include "term/output.h"
#include "platform/platform.h"
#include "host/render.h"
#include "host/session.h"

namespace {

using namespace cli;

// --json anywhere on the line: errors are objects too, also those found
// before the parser has taken the option in.
bool JsonWanted(int argc, char **argv) {
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// What a run refuses when its caller contains it (HostOptions::contained).
void CheckContained(const GlobalOptions &g, const Invocation &invocation) {
  auto refuse = [](const std::string &what) {
    throw Failure(kExitUsage, what + " is not available in a contained run (simulator, virtual time, one process)");
  };
  if (g.no_sim) refuse("--no-sim");
  if (g.realtime) refuse("--realtime");
  if (invocation.outside_process) {
    const std::string option = invocation.outside_process();
    if (!option.empty()) refuse(option);
  }
}

double Speed(const Session &s, const Invocation &invocation) {
  if (!s.virtual_time()) return 0;
  if (invocation.speed) return invocation.speed(s);
  return s.terminal() && !s.json() ? 20 : 0;
}

std::string OneLine(const std::string &text);

// Text as a terminal this wide shows it: each line folded at spaces.
std::string Folded(const std::string &text, size_t columns) {
  std::string folded;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    for (const std::string &row : FoldLine(text.substr(at, end - at), columns)) folded += row + "\n";
    at = end + 1;
  }
  return folded;
}

// The command line as the platform's shell would take it back (words with
// spaces or quotes quoted), on one line.
std::string CommandLine(int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc && argv[i]; ++i) line += (line.empty() ? "" : " ") + platform::CommandWord(argv[i]);
  return OneLine(line);
}

int Run(int argc, char **argv, std::ostream &out_stream, const HostOptions &host, bool json) {
  GlobalOptions g;
  g.command_line = CommandLine(argc, argv);
  ParsedLine line = ParseCommandLine(argc, argv, g);
  if (!line.command) {
    // --version ends the parse before a --json after it is taken in.
    if ((g.json || json) && !line.text_event.empty())
      out_stream << JsonText({{"event", line.text_event}, {"text", line.text}}) << '\n';
    else if (host.terminal && !line.text_event.empty())
      // Help on a terminal is folded to its width, as every line is.
      out_stream << Folded(line.text, TerminalWidth(host.terminal_fd));
    else
      out_stream << line.text;
    out_stream.flush();
    return kExitOk;
  }
  if (g.sim_given && g.no_sim) throw Failure(kExitUsage, "--sim and --no-sim cannot go together");
  if ((!g.sim_state.empty() || g.sim_reset) && g.no_sim)
    throw Failure(kExitUsage, std::string(g.sim_reset ? "--sim-reset" : "--sim-state") +
                                  " is for the simulator: it cannot go with --no-sim");
  if (host.contained) CheckContained(g, line.invocation);
  if (!host.folder.empty())
    for (std::string *file : {&g.scenario_file, &g.log_file, &g.trace_file, &g.record_file, &g.sim_registry,
                              &g.sim_state})
      if (!file->empty() && !std::filesystem::path(*file).has_root_path()) *file = host.folder + "/" + *file;
  g.command = line.command->name;
  if (line.invocation.alone) {
    Output out(g.json, host.terminal, out_stream, host.terminal ? host.terminal_fd : -1);
    return line.invocation.alone(out);
  }
  const std::vector<ScenarioSection> sections = ScenarioSections();
  Session session(g, host, line.invocation.beside_holder, sections);
  Output out(g.json, session.terminal(), out_stream, host.terminal ? host.terminal_fd : -1);
  if (const std::optional<record::FreshWorld> fresh = session.FreshWorld()) Renderer(out).Take(*fresh);
  session.SetSpeed(host.contained ? 0 : g.speed >= 0 ? g.speed : Speed(session, line.invocation));
  int status = kExitOk;
  try {
    status = line.invocation.run(session, out);
  } catch (const Failure &failure) {
    // The robots are kept as the failure left them; a state that could not
    // be kept is told on the same line.
    if (const std::optional<std::string> lost = session.Close())
      throw Failure(failure.status, std::string(failure.what()) + "; " + *lost, failure.usage);
    throw;
  }
  if (const std::optional<std::string> lost = session.Close()) throw Failure(kExitSetup, *lost);
  return status;
}

// The error line: one line, whatever bytes the user's input put in it.
std::string OneLine(const std::string &text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned{byte});
      line += escaped;
    }
  }
  return line;
}

// The error's line (and the usage after it, if any); on a terminal folded
// to its width (error_terminal_fd: standard error's terminal, or -1).
int Fail(std::ostream &out, std::ostream &err, bool json, int status, const std::string &message,
         const std::string &usage = {}, int error_terminal_fd = -1) {
  out.flush();
  if (json) {
    nlohmann::json error = {{"event", "error"}, {"status", status}, {"error", OneLine(message)}};
    if (!usage.empty()) error["usage"] = usage;
    err << JsonText(error) << '\n' << std::flush;
  } else {
    const std::string text = "discrobot: " + OneLine(message) + "\n" + (usage.empty() ? "" : usage + "\n");
    err << (error_terminal_fd >= 0 ? Folded(text, TerminalWidth(error_terminal_fd)) : text);
    err.flush();
  }
  return status;
}

}  // namespace

namespace cli {

int RunDiscrobot(int argc, char **argv, std::ostream &out, std::ostream &err, const HostOptions &options) {
  const bool json = JsonWanted(argc, argv);
  const int fd = options.error_terminal_fd;
  try {
    return ExitStatusFor(Run(argc, argv, out, options, json));
  } catch (const Failure &failure) {
    return Fail(out, err, json, ExitStatusFor(failure.status), failure.what(), failure.usage, fd);
  } catch (const std::exception &e) {
    return Fail(out, err, json, kExitUnexpected, std::string("unexpected failure: ") + e.what(), {}, fd);
  } catch (...) {
    return Fail(out, err, json, kExitUnexpected, "unexpected failure", {}, fd);
  }
}

}  // namespace cli
