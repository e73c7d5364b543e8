// The man page and the bash completion, made from the command line as the
// parser holds it: the build runs `discrobot --print-man` and
// `discrobot --print-completion bash` and installs what they print.
#include <set>

#include "commands/cli_app.h"

namespace cli {
namespace {

// Text in roff: backslashes and hyphens escaped, and no line that starts
// with a control character.
std::string Roff(const std::string &text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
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
    if (!option.default_value.empty()) page += " (default: " + Roff(option.default_value) + ")";
    page += "\n";
  }
}

std::string Synopsis(const CommandInfo &command) {
  std::string synopsis = "\\fBdiscrobot\\fR [\\fIOPTIONS\\fR] \\fB" + Roff(command.name) + "\\fR";
  for (const OptionInfo &option : command.options)
    if (option.positional)
      synopsis += option.required ? " \\fI" + Roff(option.name) + "\\fR" : " [\\fI" + Roff(option.name) + "\\fR]";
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

}  // namespace

std::string ManPage(const CommandLineInfo &line, const std::string &version) {
  std::string page = ".TH DISCROBOT 1 \"\" \"discrobot " + version + "\" \"User Commands\"\n";
  page += ".SH NAME\ndiscrobot \\- drive disc\\-publishing robots from the shell, or their simulator\n";
  page += ".SH SYNOPSIS\n\\fBdiscrobot\\fR [\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
  page += ".SH DESCRIPTION\n" + Roff(line.summary) + "\n";
  page += ".PP\nWithout robots on this machine every command runs on the built\\-in simulator, on virtual time.\n";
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
  for (const char *status :
       {"0\tdone", "2\tbad command line: an unknown command or option, a bad location or value",
        "3\tno such robot or printer, none found, or a name that fits several",
        "4\tthe scenario, log or trace file cannot be used",
        "5\tthe library refused the call: its result code, its name and what to do are shown",
        "6\tthe robot stopped in an error that was not cleared", "7\ta job or a wait did not end in its time",
        "8\tthe run ended with discs rejected or not finished",
        "130\tinterrupted (Ctrl\\-C): the job was cancelled"}) {
    const std::string row = status;
    page += ".TP\n.B " + row.substr(0, row.find('\t')) + "\n" + row.substr(row.find('\t') + 1) + "\n";
  }
  page += ".SH \"SEE ALSO\"\nThe command line's guide, docs/cli.md in the source of discrobot.\n";
  return page;
}

std::string BashCompletion(const CommandLineInfo &line) {
  std::string commands;
  for (const CommandInfo &command : line.commands) commands += (commands.empty() ? "" : " ") + command.name;
  // Options that take a file name complete file names.
  std::set<std::string> file_options;
  auto note_files = [&](const std::vector<OptionInfo> &options) {
    for (const OptionInfo &option : options)
      if (option.type.find("FILE") != std::string::npos || option.type.find(".json") != std::string::npos)
        file_options.insert(option.name);
  };
  note_files(line.global);
  for (const CommandInfo &command : line.commands) note_files(command.options);
  std::string files;
  for (const std::string &option : file_options) files += (files.empty() ? "" : "|") + option;

  std::string script = "# bash completion for discrobot; made by discrobot --print-completion bash\n";
  script += "_discrobot() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  script += "  local commands=\"" + commands + "\"\n";
  script += "  local global=\"" + Words(line.global) + "\"\n";
  script += "  case \"$prev\" in\n    " + files +
            ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n  esac\n";
  script += "  local command=\"\" i\n";
  script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  script += "    case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break ;; esac\n";
  script += "  done\n";
  script += "  local words\n  case \"$command\" in\n";
  script += "    \"\") words=\"$commands $global\" ;;\n";
  script += "    help) words=\"$commands\" ;;\n";
  for (const CommandInfo &command : line.commands)
    if (command.name != "help") script += "    " + command.name + ") words=\"" + Words(command.options) + " $global\" ;;\n";
  script += "  esac\n";
  script += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";
  script += "complete -F _discrobot discrobot\n";
  return script;
}

}  // namespace cli
