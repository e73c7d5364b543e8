// The man page and the bash completion, made from the command line as the
// parser holds it: the build runs `discrobot --print-man` and
// `discrobot --print-completion bash` and installs what they print.
#include <cctype>
#include <set>

#include "commands/cli_app.h"
#include "words/codes.h"

namespace cli {
namespace {

// Text in roff: backslashes and hyphens escaped, `words` in bold, and no
// line that starts with a control character.
std::string Roff(const std::string &text) {
  std::string out;
  bool bold = false;
  for (const char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else if (c == '`') out += (bold = !bold) ? "\\fB" : "\\fR";
    else out += c;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out = "\\&" + out;
  return out;
}

std::string OptionHead(const OptionInfo &option) {
  if (option.positional) return "\\fI" + Roff(option.name) + "\\fR";
  std::string head = "\\fB" + Roff(option.name) + "\\fR";
  if (!option.type.empty()) head += " \\fI" + Roff(option.type) + "\\fR";
  return head;
}

void Options(std::string &page, const std::vector<OptionInfo> &options) {
  for (const OptionInfo &option : options) {
    page += ".TP\n" + OptionHead(option) + "\n" + Roff(option.help);
    if (!option.choices.empty()) page += "; one of " + Roff(Listed(option.choices));
    if (!option.default_value.empty()) page += " (default: " + Roff(option.default_value) + ")";
    page += "\n";
  }
}

// "discrobot move [ROBOT] FROM TO [OPTIONS]" in roff: the program and the
// command in bold, the words to fill in in italics.
std::string Synopsis(const CommandInfo &command) {
  std::string synopsis = "\\fBdiscrobot\\fR [\\fIOPTIONS\\fR] \\fB" + Roff(command.name) + "\\fR";
  for (const UsageWord &word : command.words)
    synopsis += word.optional ? " [\\fI" + Roff(word.name) + "\\fR]" : " \\fI" + Roff(word.name) + "\\fR";
  bool named = false;
  for (const OptionInfo &option : command.options) named = named || !option.positional;
  return synopsis + (named ? " [\\fIOPTIONS\\fR]" : "");
}

std::string Words(const std::vector<OptionInfo> &options) {
  std::string words;
  for (const OptionInfo &option : options)
    if (!option.positional) words += (words.empty() ? "" : " ") + option.name;
  return words;
}

// A paragraph of the page: a tag in bold, and what it is.
std::string Tagged(const std::string &tag, const std::string &text) {
  return ".TP\n.B " + Roff(tag) + "\n" + Roff(text) + "\n";
}

// The variables the program reads (a test finds every one in its source),
// and those it sets for the recording command.
const std::pair<const char *, const char *> kEnvironment[] = {
    {"XDG_STATE_HOME",
     "the folder of the user's kept files, an absolute path: the simulated robots are kept in its "
     "discrobot/sim-state"},
    {"HOME", "without XDG_STATE_HOME, the simulated robots are kept in ~/.local/state/discrobot/sim-state"},
    {"XDG_RUNTIME_DIR",
     "the folder of the user's files that last the session: background jobs keep theirs in its discrobot-UID"},
    {"TMPDIR", "without XDG_RUNTIME_DIR, background jobs keep their files in its discrobot-UID (else /tmp's)"},
    {"COLUMNS", "the terminal's width, where the terminal does not say it (else 80)"},
    {"DISCROBOT_DISC, DISCROBOT_DISC_ID, DISCROBOT_ROBOT",
     "set for the command of `publish --record-cmd`: the disc's number in the run, the simulator's own "
     "number of it (0 on a real robot), and the robot's name"},
};

const std::pair<const char *, const char *> kFiles[] = {
    {"$XDG_STATE_HOME/discrobot/sim-state, ~/.local/state/discrobot/sim-state",
     "the simulated robots of the built-in scenario, kept from one command to the next (`--sim-state` names "
     "another file; `--sim-reset` starts it afresh); a scenario file's are kept beside it, in "
     "sim-state.NAME-HASH"},
    {"STATE.lock",
     "beside the state file: the lock of the command that holds the simulated robots, and what it is doing; "
     "a second movement ends with status 4, naming the process that holds it, while status, list and info "
     "answer from the robots as that command last saved them"},
    {"STATE.tmp", "beside the state file: the new state, written whole before it takes the state file's place"},
    {"robot-options", "beside the state file: the options an operator set for real robots (kiosk mode), which "
                      "discovery resets and the command line applies again"},
    {"$XDG_RUNTIME_DIR/discrobot-UID/, $TMPDIR/discrobot-UID/",
     "the jobs folder, the user's alone: ROBOT-PID.job notes a job that `cancel` reaches (a command's in a "
     "terminal, or a background one's, `--no-wait`); ROBOT-PID.ended keeps how a background job ended until "
     "`discrobot jobs` has shown it, or for a week"},
};

}  // namespace

std::string ManPage(const CommandLineInfo &line, const std::string &version) {
  std::string page = ".TH DISCROBOT 1 \"\" \"discrobot " + version + "\" \"User Commands\"\n";
  page += ".SH NAME\ndiscrobot \\- drive disc\\-publishing robots from the shell, or their simulator\n";
  page += ".SH SYNOPSIS\n\\fBdiscrobot\\fR [\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
  page += ".SH DESCRIPTION\n" + Roff(line.summary) + "\n";
  page += ".PP\n" + Roff(line.about) + "\n";
  page += ".SH OPTIONS\n";
  Options(page, line.global);
  page += ".SH COMMANDS\n";
  for (const CommandInfo &command : line.commands) {
    page += ".SS " + Roff(command.name) + "\n" + Roff(command.summary) + "\n.PP\n" + Synopsis(command) + "\n";
    Options(page, command.options);
    page += ".PP\nExamples:\n.RS\n.nf\n";
    for (const std::string &example : command.examples) page += Roff(example) + "\n";
    page += ".fi\n.RE\n";
  }
  page += ".SH \"EXIT STATUS\"\n";
  for (const ExitStatusRow &row : ExitStatuses()) page += ".TP\n.B " + std::to_string(row.status) + "\n" + Roff(row.meaning) + "\n";
  page += ".SH ENVIRONMENT\n";
  for (const auto &[name, what] : kEnvironment) page += Tagged(name, what);
  page += ".SH FILES\n";
  for (const auto &[name, what] : kFiles) page += Tagged(name, what);
  page += ".SH EXAMPLES\nOn the built\\-in simulated robots, in this order from their start:\n";
  for (const auto &[example, what] : line.examples) {
    std::string sentence = what;
    if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    page += ".PP\n" + Roff(sentence) + ":\n.RS\n.nf\n" + Roff(example) + "\n.fi\n.RE\n";
  }
  // Only what is installed with the program.
  page += ".SH \"SEE ALSO\"\n"
          "The command line's guide, \\fIcli.md\\fR; the simulator's scenarios, \\fIsimulator.md\\fR; the "
          "library's interface, \\fIreference.md\\fR: installed in \\fIshare/doc/discrobot\\fR of the prefix "
          "that holds \\fIbin/discrobot\\fR.\n";
  return page;
}

namespace {

// The options of the whole line, as the completion sorts them.
struct CompletedOptions {
  // Those that take a file name (or a device): file names complete.
  std::set<std::string> files;
  // Every option that takes a value; and the program's own, but --sim,
  // which takes its scenario only when one follows.
  std::set<std::string> values, global_values;
};

CompletedOptions SortOptions(const CommandLineInfo &line) {
  CompletedOptions sorted;
  auto note = [&sorted](const std::vector<OptionInfo> &options) {
    for (const OptionInfo &option : options) {
      if (option.positional || option.type.empty()) continue;
      sorted.values.insert(option.name);
      if (option.type.find("FILE") != std::string::npos || option.type.find(".json") != std::string::npos ||
          option.type == "DEVICE")
        sorted.files.insert(option.name);
    }
  };
  note(line.global);
  for (const CommandInfo &command : line.commands) note(command.options);
  for (const OptionInfo &option : line.global)
    if (!option.type.empty() && option.name != "--sim") sorted.global_values.insert(option.name);
  return sorted;
}

std::string Alternatives(const std::set<std::string> &options) {
  std::string text;
  for (const std::string &option : options) text += (text.empty() ? "" : "|") + option;
  return text;
}

std::string Joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The numbers of the robots in discrobot list, on the robots the line
// names: a function of the script's own.
const char kRobotsFunction[] =
    "# The numbers of the robots in discrobot list, on the robots the line names\n"
    "# (--sim, --sim-state, --no-sim before its command).\n"
    "_discrobot_robots() {\n"
    "  local -a line=(\"${COMP_WORDS[0]}\")\n"
    "  local i\n"
    "  for ((i = 1; i < $1; i++)); do\n"
    "    case ${COMP_WORDS[i]} in\n"
    "      --sim-state) line+=(--sim-state \"${COMP_WORDS[i+1]}\"); ((i++)) ;;\n"
    "      --no-sim) line+=(--no-sim) ;;\n"
    "      --sim) line+=(--sim); [[ ${COMP_WORDS[i+1]} == *.json ]] && { line+=(\"${COMP_WORDS[i+1]}\"); ((i++)); } ;;\n"
    "    esac\n"
    "  done\n"
    "  command -v timeout >/dev/null && line=(timeout 5 \"${line[@]}\")\n"
    "  \"${line[@]}\" --json list 2>/dev/null | grep -o '\"number\":[0-9]*' | cut -d: -f2\n"
    "}\n";

// The words an option's value may be, by the command and the option.
std::string ValueCases(const CommandLineInfo &line) {
  std::string script = "  local values=\"\"\n  case \"$command $prev\" in\n";
  for (const OptionInfo &option : line.global)
    if (!option.choices.empty()) script += "    *\" " + option.name + "\") values=\"" + Joined(option.choices) + "\" ;;\n";
  script += "    *\" --log-level\") values=\"1 2 3 4 5\" ;;\n";
  for (const CommandInfo &command : line.commands)
    for (const OptionInfo &option : command.options)
      if (!option.positional && !option.choices.empty())
        script += "    \"" + command.name + " " + option.name + "\") values=\"" + Joined(option.choices) + "\" ;;\n";
  return script + "  esac\n";
}

// The command's options, and its positional words: each slot is the words
// it takes, @robot for a robot's number, @command for a command; ? marks
// one that may be left out.
std::string CommandSlots(const CommandLineInfo &line) {
  std::string script = "  local options=\"\" slots=()\n  case $command in\n";
  for (const CommandInfo &command : line.commands) {
    // --help is among the global options already.
    std::string options = " " + Words(command.options) + " ";
    const size_t help = options.find(" --help ");
    if (help != std::string::npos) options.erase(help, 7);
    options = options.substr(1, options.size() > 1 ? options.size() - 2 : 0);
    script += "    " + command.name + ") options=\"" + options + "\"; slots=(";
    bool first = true;
    for (const UsageWord &word : command.words) {
      std::string slot = word.robot ? "@robot" : command.name == "help" ? "@command" : "";
      for (const std::string &w : word.words) slot += (slot.empty() ? "" : " ") + w;
      if (slot.empty()) slot = "@any";
      script += (first ? "\"" : " \"") + slot + (word.optional ? "?" : "") + "\"";
      first = false;
    }
    script += ") ;;\n";
  }
  return script + "  esac\n";
}

// The positional word being typed, from the slots. A robot that may be
// left out before other words was left out when the first word typed is
// one of the next slot's.
const char kPositionalWords[] =
    "  local k=${#typed[@]} slot words=\"\"\n"
    "  local next=${slots[1]%\\?}\n"
    "  if [[ ${slots[0]} == \"@robot?\" && ${#slots[@]} -gt 1 ]]; then\n"
    "    if ((k > 0)) && [[ \" $next \" == *\" ${typed[0]} \"* ]]; then\n"
    "      ((k++))\n"
    "    elif ((k == 0)); then\n"
    "      words=\"$(_discrobot_robots \"$at\") $next\"\n"
    "    fi\n"
    "  fi\n"
    "  if [[ -z $words ]] && ((k < ${#slots[@]})); then\n"
    "    slot=${slots[k]%\\?}\n"
    "    case $slot in\n"
    "      @robot) words=$(_discrobot_robots \"$at\") ;;\n"
    "      @command) words=$commands ;;\n"
    "      @any) ;;\n"
    "      *) words=$slot ;;\n"
    "    esac\n"
    "  fi\n"
    "  [[ -z $words ]] && words=\"$options $global\"\n"
    "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";

}  // namespace

std::string BashCompletion(const CommandLineInfo &line) {
  std::string commands;
  for (const CommandInfo &command : line.commands) commands += (commands.empty() ? "" : " ") + command.name;
  const CompletedOptions options = SortOptions(line);
  std::string script = "# bash completion for discrobot; made by discrobot --print-completion bash\n";
  script += kRobotsFunction;
  script += "_discrobot() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  script += "  local commands=\"" + commands + "\"\n";
  script += "  local global=\"" + Words(line.global) + "\"\n";
  script += "  local command=\"\" at=0 i\n";
  // The command: the first word that is one, past the global options'
  // values (a log file may be called "list").
  script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  script += "    case ${COMP_WORDS[i]} in\n";
  script += "      " + Alternatives(options.global_values) + ") ((i++)); continue ;;\n";
  script += "      --sim) [[ ${COMP_WORDS[i+1]} == *.json ]] && ((i++)); continue ;;\n";
  script += "    esac\n";
  script += "    case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; at=$i; break ;; esac\n";
  script += "  done\n";
  // The value of an option.
  script += "  case \"$prev\" in\n    " + Alternatives(options.files) +
            ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n  esac\n";
  script += ValueCases(line);
  script += "  if [[ -n $values ]]; then COMPREPLY=($(compgen -W \"$values\" -- \"$cur\")); return; fi\n";
  script += "  case \"$prev\" in " + Alternatives(options.values) + ") return ;; esac\n";
  script += "  if [[ -z $command ]]; then COMPREPLY=($(compgen -W \"$commands $global\" -- \"$cur\")); return; fi\n";
  script += CommandSlots(line);
  script += "  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options $global\" -- \"$cur\")); return; fi\n";
  // The positional words typed so far, past the options and their values.
  script += "  local -a typed=()\n";
  script += "  for ((i = at + 1; i < COMP_CWORD; i++)); do\n";
  script += "    case ${COMP_WORDS[i]} in\n";
  script += "      " + Alternatives(options.values) + ") ((i++)) ;;\n";
  script += "      -*) ;;\n";
  script += "      *) typed+=(\"${COMP_WORDS[i]}\") ;;\n";
  script += "    esac\n";
  script += "  done\n";
  script += kPositionalWords;
  script += "complete -F _discrobot discrobot\n";
  return script;
}

}  // namespace cli
