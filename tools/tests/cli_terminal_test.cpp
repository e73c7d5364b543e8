// The command line on a terminal as a user has it: the program runs on a
// pseudo-terminal of a given width, and a small model of the screen shows
// what it leaves there. The progress line stays one row redrawn in place,
// no line runs past the last column, and the shell's prompt comes at the
// start of a clean line, after Ctrl-C too.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "host/render.h"
#include "term/output.h"
#include "words/codes.h"
#include "cli_run.h"

namespace cli_test {
// Named: the test files are compiled together.
namespace terminal {

using Clock = std::chrono::steady_clock;

// Enough of a terminal to see what a user would: rows of text and the
// cursor; \r, \n, \b, erase to the end of the line (ESC [K) and of the
// screen (ESC [J), cursor up (ESC [nA); and a line that reaches the last
// column wraps on the next character, as xterm does. The pseudo-terminal
// itself turns \n into \r\n and echoes ^C.
class Screen {
 public:
  explicit Screen(size_t columns) : columns_(columns) {}

  void Feed(const std::string &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r') {
        col_ = 0;
        pending_wrap_ = false;
      } else if (c == '\n') {
        ++row_;
        pending_wrap_ = false;
      } else if (c == '\b') {
        if (col_ > 0) --col_;
        pending_wrap_ = false;
      } else if (c == 0x1B) {
        i = Escape(bytes, i);
      } else if (c >= 0x20 && (c & 0xC0) != 0x80) {  // a character; a UTF-8 continuation takes no cell
        Put(c < 0x80 ? static_cast<char>(c) : '?');
      }
    }
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows(rows_);
    for (std::string &row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
  }
  size_t col() const { return col_; }
  // The text of the row the cursor is on.
  std::string CursorRow() const { return row_ < Rows().size() ? Rows()[row_] : ""; }
  int wraps() const { return wraps_; }
  const std::vector<std::string> &unknown() const { return unknown_; }

 private:
  std::string &Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }

  void Put(char c) {
    if (pending_wrap_) {
      ++wraps_;
      ++row_;
      col_ = 0;
      pending_wrap_ = false;
    }
    std::string &row = Row();
    if (row.size() <= col_) row.resize(col_ + 1, ' ');
    row[col_] = c;
    if (col_ + 1 == columns_)
      pending_wrap_ = true;
    else
      ++col_;
  }

  size_t Escape(const std::string &bytes, size_t at) {
    size_t end = at + 1;
    if (end < bytes.size() && bytes[end] == '[')
      while (++end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
      }
    if (end >= bytes.size() || bytes[at + 1] != '[') {
      unknown_.push_back(bytes.substr(at, 2));
      return std::min(at + 1, bytes.size() - 1);
    }
    const std::string digits = bytes.substr(at + 2, end - at - 2);
    const size_t n = digits.empty() ? 1 : std::stoul(digits);
    pending_wrap_ = false;
    switch (bytes[end]) {
      case 'K':
        if (Row().size() > col_) Row().resize(col_);
        break;
      case 'J':
        if (Row().size() > col_) Row().resize(col_);
        if (rows_.size() > row_ + 1) rows_.resize(row_ + 1);
        break;
      case 'A':
        row_ = n > row_ ? 0 : row_ - n;
        break;
      default:
        unknown_.push_back(bytes.substr(at, end - at + 1));
    }
    return end;
  }

  size_t columns_;
  std::vector<std::string> rows_;
  size_t row_ = 0, col_ = 0;
  bool pending_wrap_ = false;
  int wraps_ = 0;
  std::vector<std::string> unknown_;
};

struct OnTerminal {
  int status = -1;
  std::string bytes;         // all the terminal showed, echoes included
  size_t most_progress = 0;  // progress rows on the screen at once, at most
  Screen screen{80};
};

// A progress row of the publishing run: "[####......] 3/12  disc 4: ...",
// its bar as wide as the terminal has room for.
bool IsProgress(const std::string &row) {
  const size_t bar = row.find(']');
  if (row.empty() || row[0] != '[' || bar == std::string::npos || bar < 6 || bar > 21 || bar + 4 > row.size() ||
      row[bar + 1] != ' ')
    return false;
  for (size_t i = 1; i < bar; ++i)
    if (row[i] != '#' && row[i] != '.') return false;
  const size_t slash = row.find('/', bar + 2);
  return slash != std::string::npos && std::isdigit(static_cast<unsigned char>(row[bar + 2])) &&
         slash + 1 < row.size() && std::isdigit(static_cast<unsigned char>(row[slash + 1]));
}

size_t ProgressRows(const Screen &screen) {
  size_t count = 0;
  for (const std::string &row : screen.Rows()) count += IsProgress(row);
  return count;
}

// What the test types: called with what the terminal has shown so far, it
// returns the keys to type now (none: ""). It may send the program a
// signal instead, through the pid it is given.
using Keys = std::function<std::string(const std::string &shown)>;
using Signals = std::function<int(const std::string &shown)>;

// Runs discrobot on a pseudo-terminal `size` columns wide (0: one that does
// not say), with $COLUMNS as given (empty: unset), as a user would; sends
// it the signal `signals` returns (0: none) once it returns one.
OnTerminal RunOnTerminal(const std::vector<std::string> &args, unsigned short size, const std::string &columns_env,
                         size_t screen_columns, const Keys &keys = nullptr, const Signals &signals = nullptr) {
  OnTerminal run;
  run.screen = Screen(screen_columns);
  winsize window{};
  window.ws_row = 24;
  window.ws_col = size;
  int master = -1;
  const std::string state_home = FreshStateHome();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &window);
  if (pid == 0) {
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    if (columns_env.empty())
      unsetenv("COLUMNS");
    else
      setenv("COLUMNS", columns_env.c_str(), 1);
    std::string binary = Binary();
    std::vector<std::string> copies(args);
    std::vector<char *> argv{binary.data()};
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0) << "forkpty";
  if (pid <= 0) return run;
  const auto limit = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false, signals_sent = false;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // Once the program has ended, what is left to read is read at once.
    if (poll(&fd, 1, ended ? 100 : 10) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO: the program and all it started have closed the terminal
      const std::string chunk(buffer, static_cast<size_t>(got));
      run.bytes += chunk;
      run.screen.Feed(chunk);
      run.most_progress = std::max(run.most_progress, ProgressRows(run.screen));
    } else if (ended) {
      break;
    }
    if (!ended && keys) {
      const std::string typed = keys(run.bytes);
      if (!typed.empty()) {
        EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      }
    }
    if (!ended && signals && !signals_sent)
      if (const int signal = signals(run.bytes)) {
        kill(pid, signal);
        signals_sent = true;
      }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (Clock::now() > limit) {
      ADD_FAILURE() << "discrobot did not end in time";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = true;
      break;
    }
  }
  if (!ended) waitpid(pid, &status, 0);
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// What every run on a terminal must leave: no line wrapped past the last
// column, no progress row, and the cursor at the start of a clean row for
// the shell's prompt.
void ExpectCleanScreen(const OnTerminal &run) {
  std::string screen;
  for (const std::string &row : run.screen.Rows()) screen += row + "\n";
  SCOPED_TRACE("screen:\n" + screen);
  EXPECT_EQ(run.screen.wraps(), 0) << "a line ran past the last column";
  EXPECT_EQ(ProgressRows(run.screen), 0u) << "a progress line was left on the screen";
  EXPECT_LE(run.most_progress, 1u) << "the progress line was not redrawn in place";
  EXPECT_EQ(run.screen.col(), 0u) << "the prompt would not start its line";
  EXPECT_EQ(run.screen.CursorRow(), "") << "the prompt would share its row";
  EXPECT_TRUE(run.screen.unknown().empty()) << run.screen.unknown().front();
}

size_t Count(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Shows(const Screen &screen, const std::string &part) {
  for (const std::string &row : screen.Rows())
    if (row.find(part) != std::string::npos) return true;
  return false;
}

struct Width {
  const char *name;
  unsigned short size;  // what the terminal says; 0: nothing
  const char *columns_env;
  size_t expected;      // the width the program must keep to
};

// The README's first command, `discrobot publish` (faster than on a
// terminal by default), at the widths of ordinary terminals and, where the
// terminal does not say, at $COLUMNS or else 80.
TEST(Terminal, ThePublishingRunKeepsToTheWidthAndRedrawsOneProgressLine) {
  const Width widths[] = {{"80 columns", 80, "", 80},
                          {"100 columns", 100, "", 100},
                          {"40 columns", 40, "", 40},
                          {"the terminal says nothing: $COLUMNS", 0, "72", 72},
                          {"the terminal says nothing, nor $COLUMNS: 80", 0, "", 80},
                          {"the terminal before $COLUMNS", 80, "200", 80}};
  for (const Width &w : widths) {
    SCOPED_TRACE(w.name);
    const OnTerminal run = RunOnTerminal({"--speed", "5000", "publish"}, w.size, w.columns_env, w.expected);
    EXPECT_EQ(run.status, 8) << "disc 5's recording fails";
    EXPECT_GT(Count(run.bytes, "\r\033[K["), 10u) << "the progress line was drawn";
    EXPECT_TRUE(Shows(run.screen, "publishing run finished"));
    if (w.expected >= 80) {
      EXPECT_TRUE(Shows(run.screen, "| discs published   | 11 of 12"));
    }
    ExpectCleanScreen(run);
  }
}

TEST(Terminal, TheSummaryBoxHoldsALongValueWithin80Columns) {
  // Every other disc of 40 failing: the list of rejected discs is longer
  // than a row of the box.
  std::string failing;
  for (int disc = 1; disc <= 40; disc += 2) failing += (failing.empty() ? "" : ",") + std::to_string(disc);
  const OnTerminal run = RunOnTerminal({"--speed", "0", "--sim", Scenario("many_discs"), "publish", "--discs",
                                        "40", "--fail", failing},
                                       80, "", 80);
  EXPECT_EQ(run.status, 8) << "discs were rejected";
  ExpectCleanScreen(run);
  std::vector<std::string> box;
  for (const std::string &row : run.screen.Rows())
    if (row.rfind("  +", 0) == 0 || row.rfind("  |", 0) == 0) box.push_back(row);
  ASSERT_GT(box.size(), 7u) << "the rejected discs take more than one row";
  for (const std::string &row : box) {
    EXPECT_EQ(row.size(), box.front().size()) << row;
    EXPECT_EQ(row.back(), row[2]) << row;
  }
  EXPECT_LE(box.front().size(), 80u);
}

// Types ^C once `ready` holds, and again `again` later if that is set.
Keys CtrlC(std::function<bool(const std::string &)> ready, std::chrono::milliseconds again = {}) {
  struct State {
    int sent = 0;
    Clock::time_point first;
  };
  auto state = std::make_shared<State>();
  return [=](const std::string &shown) -> std::string {
    if (state->sent == 0 && ready(shown)) {
      state->sent = 1;
      state->first = Clock::now();
      return "\x03";
    }
    if (state->sent == 1 && again.count() && Clock::now() - state->first > again) {
      state->sent = 2;
      return "\x03";
    }
    return "";
  };
}

TEST(Terminal, CtrlCLeavesThePromptOnALineOfItsOwn) {
  // Once the progress line shows, as an operator would.
  const OnTerminal once =
      RunOnTerminal({"--speed", "200", "publish", "--discs", "3"}, 80, "", 80,
                    CtrlC([](const std::string &shown) { return shown.find("\r\033[K[") != std::string::npos; }));
  EXPECT_EQ(once.status, 130);
  EXPECT_TRUE(Shows(once.screen, "publishing run cancelled by Ctrl-C"));
  ExpectCleanScreen(once);

  // Ctrl-S first: the terminal holds the output back, and the program
  // waits in a write of its progress line when Ctrl-C comes. The write goes
  // on and nothing after it is lost: the summary, and the clean line.
  auto held_keys = [sent = 0, stopped = Clock::time_point()](const std::string &shown) mutable -> std::string {
    if (sent == 0 && shown.find("\r\033[K[") != std::string::npos) {
      sent = 1;
      stopped = Clock::now();
      return "\x13";
    }
    if (sent == 1 && Clock::now() - stopped > std::chrono::milliseconds(300)) {
      sent = 2;
      return "\x03";
    }
    return "";
  };
  const OnTerminal held = RunOnTerminal({"--speed", "200", "publish", "--discs", "3"}, 80, "", 80, held_keys);
  EXPECT_EQ(held.status, 130);
  EXPECT_TRUE(Shows(held.screen, "publishing run cancelled by Ctrl-C"));
  ExpectCleanScreen(held);

  // A watch has no progress line: the ^C echoed after its last line.
  const OnTerminal watch =
      RunOnTerminal({"status", "1", "--watch"}, 80, "", 80,
                    CtrlC([](const std::string &shown) { return shown.find("\n") != std::string::npos; }));
  EXPECT_EQ(watch.status, 130);
  ExpectCleanScreen(watch);

  // A recording command that carries on through Ctrl-C keeps the run
  // waiting; the second Ctrl-C ends the process at once, mid-line.
  const std::string mark =
      (std::filesystem::temp_directory_path() / ("discrobot-terminal-" + std::to_string(getpid()))).string();
  std::filesystem::remove(mark);
  const OnTerminal twice = RunOnTerminal(
      {"--speed", "200", "publish", "--discs", "2", "--record-cmd", "trap '' INT; touch '" + mark + "'; sleep 5"},
      80, "", 80,
      CtrlC([&](const std::string &) { return std::filesystem::exists(mark); }, std::chrono::milliseconds(200)));
  std::filesystem::remove(mark);
  EXPECT_EQ(twice.status, 130);
  EXPECT_EQ(Count(twice.bytes, "^C"), 2u) << "both were typed while it ran";
  EXPECT_FALSE(Shows(twice.screen, "publishing run")) << "ended at once, without the summary";
  ExpectCleanScreen(twice);
}

TEST(Terminal, AWatchRedrawsInPlaceOverItsFoldedLines) {
  // Narrow enough that some of its lines take two rows each time.
  const OnTerminal run = RunOnTerminal({"--sim", std::string(DISCROBOT_DOCS) + "/examples/cover-open.json", "--speed",
                                        "0", "status", "--watch", "--for", "8"},
                                       40, "", 40);
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(Count(run.bytes, "Bench Robot"), 3u) << "redrawn on each change";
  size_t shown = 0;
  for (const std::string &row : run.screen.Rows()) shown += row.find("Bench Robot") != std::string::npos;
  EXPECT_EQ(shown, 1u) << "one state on the screen at the end";
  ExpectCleanScreen(run);
}

// ---- The widths of ordinary terminals: 40, 60 and 80 columns ----------------

constexpr unsigned short kWidths[] = {40, 60, 80};

// The words of a text, in order: what a fold may not cut or lose.
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string ScreenText(const Screen &screen) {
  std::string text;
  for (const std::string &row : screen.Rows()) text += row + "\n";
  return text;
}

TEST(Terminal, HelpAndErrorLinesAreFoldedAtSpaces) {
  const std::vector<std::vector<std::string>> lines = {
      {"--help"}, {"help", "publish"}, {"status", "2", "--wacth"}, {"bogus"}, {"move", "left"}};
  for (const unsigned short width : kWidths) {
    for (const std::vector<std::string> &args : lines) {
      SCOPED_TRACE(std::to_string(width) + " columns: " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
      const Ran piped = Discrobot(args);
      const OnTerminal run = RunOnTerminal(args, width, "", width);
      EXPECT_EQ(run.status, piped.status);
      ExpectCleanScreen(run);
      const std::string shown = ScreenText(run.screen);
      // Nothing cut, nothing lost: the same words as off a terminal.
      EXPECT_EQ(Words(shown), Words(piped.out + piped.err));
      size_t widest = 0;
      for (const std::string &row : run.screen.Rows()) widest = std::max(widest, cli::DisplayWidth(row));
      EXPECT_LE(widest, width);
      // Rows folded, not only cut short: more rows than lines (the help
      // has lines wider than 80 columns, the rest wider than 40).
      const std::string text = piped.out + piped.err;
      if (width == 40 || args[0] == "--help") {
        EXPECT_GT(run.screen.Rows().size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
      }
    }
  }
  // A help line's further rows go on under its description where there is
  // room for it, else a little in from the line's start.
  const OnTerminal at60 = RunOnTerminal({"--help"}, 60, "", 60);
  EXPECT_TRUE(Shows(at60.screen, "  --speed N                 on virtual time, robot seconds"));
  EXPECT_TRUE(Shows(at60.screen, "                            per real second"));
  const OnTerminal at40 = RunOnTerminal({"help", "status"}, 40, "", 40);
  EXPECT_TRUE(Shows(at40.screen, "    its queue name")) << ScreenText(at40.screen);
}

TEST(Terminal, BelowSeventyColumnsTheSummaryIsANameAndAValueALine) {
  for (const unsigned short width : kWidths) {
    SCOPED_TRACE(std::to_string(width) + " columns");
    const OnTerminal run = RunOnTerminal({"--speed", "5000", "publish"}, width, "", width);
    // Done (the run's one failed recording may count as a disc not
    // published).
    EXPECT_TRUE(run.status == 0 || run.status == cli::kExitIncomplete) << run.status;
    ExpectCleanScreen(run);
    bool box = false;
    for (const std::string &row : run.screen.Rows()) box = box || row.rfind("  +---", 0) == 0 || row.rfind("  | ", 0) == 0;
    EXPECT_EQ(box, width >= 70) << ScreenText(run.screen);
    if (width < 70) {
      EXPECT_TRUE(Shows(run.screen, "  discs published   11 of 12")) << ScreenText(run.screen);
      EXPECT_TRUE(Shows(run.screen, "  total             ")) << ScreenText(run.screen);
      // A value too long for the row goes on under itself.
      if (width == 40) {
        EXPECT_TRUE(Shows(run.screen, "                    disc 5)")) << ScreenText(run.screen);
      }
    }
  }
}

// "~1 min 05 s left (real time)" -> 65000.
std::optional<uint64_t> LeftMs(const std::string &line, const std::string &which) {
  const std::regex left("~([0-9 .hminsec]+) left \\((" + which + ") time\\)");
  std::smatch m;
  if (!std::regex_search(line, m, left)) return std::nullopt;
  const std::string text = m[1];
  std::smatch part;
  if (std::regex_match(text, part, std::regex(R"((\d+)\.(\d) s)")))
    return std::stoull(part[1]) * 1000 + std::stoull(part[2]) * 100;
  if (std::regex_match(text, part, std::regex(R"((\d+) min (\d+) s)")))
    return (std::stoull(part[1]) * 60 + std::stoull(part[2])) * 1000;
  if (std::regex_match(text, part, std::regex(R"((\d+) h (\d+) min)")))
    return (std::stoull(part[1]) * 60 + std::stoull(part[2])) * 60000;
  ADD_FAILURE() << "not a time: " << text;
  return std::nullopt;
}

// The progress lines drawn, in order.
std::vector<std::string> ProgressDrawn(const std::string &bytes) {
  std::vector<std::string> drawn;
  const std::string clear = "\r\033[K";
  for (size_t at = bytes.find(clear); at != std::string::npos; at = bytes.find(clear, at + 1)) {
    const size_t end = std::min(bytes.find('\r', at + clear.size()), bytes.size());
    const std::string line = bytes.substr(at + clear.size(), end - at - clear.size());
    if (IsProgress(line)) drawn.push_back(line);
  }
  return drawn;
}

TEST(Terminal, TheTimeLeftIsRealTimeAndOnlyGoesDown) {
  for (const unsigned short width : kWidths) {
    SCOPED_TRACE(std::to_string(width) + " columns");
    const OnTerminal run = RunOnTerminal({"--speed", "1000", "publish"}, width, "", width);
    // Done (the run's one failed recording may count as a disc not
    // published).
    EXPECT_TRUE(run.status == 0 || run.status == cli::kExitIncomplete) << run.status;
    ExpectCleanScreen(run);
    std::vector<uint64_t> told;
    for (const std::string &line : ProgressDrawn(run.bytes)) {
      EXPECT_LT(cli::DisplayWidth(line), width) << line;
      EXPECT_FALSE(Contains(line, "robot time")) << "paced: real time, " << line;
      if (const std::optional<uint64_t> left = LeftMs(line, "real")) told.push_back(*left);
    }
    if (width >= 60) {
      EXPECT_GT(told.size(), 10u) << "the time left is shown";
    }
    for (size_t i = 1; i < told.size(); ++i) EXPECT_LE(told[i], told[i - 1]) << "at " << i;
  }
  // As fast as it goes, robot time, and it says so.
  const OnTerminal fast = RunOnTerminal({"--speed", "0", "publish", "--discs", "40", "--record-time", "600"}, 80, "", 80);
  size_t robot = 0;
  for (const std::string &line : ProgressDrawn(fast.bytes)) robot += LeftMs(line, "robot").has_value();
  EXPECT_GT(robot, 0u);
}

// The estimate itself: the run's time per disc, for the discs to come,
// less the time the one under way has been at it; a slow disc holds it.
TEST(TerminalText, TheTimeLeftCountsDownAndNeverGoesBackUp) {
  cli::render::Estimate estimate;
  auto at = [&](uint32_t done, uint64_t elapsed_ms) {
    cli::record::RunProgress p;
    p.done = done;
    p.discs = 4;
    p.elapsed_ms = elapsed_ms;
    return cli::render::TimeLeft(p, estimate);
  };
  EXPECT_EQ(at(0, 10000), std::nullopt) << "no disc done: not known yet";
  EXPECT_EQ(at(1, 50000), 150000u) << "50 s a disc, three to come";
  EXPECT_EQ(at(1, 60000), 140000u) << "10 s into the next";
  EXPECT_EQ(at(1, 100000), 100000u) << "the next at its time per disc: two to come";
  EXPECT_EQ(at(1, 130000), 100000u) << "a slow disc holds it";
  // Two discs in 140 s: 70 s each, 140 s for the last two, more than the
  // 100 s told before.
  EXPECT_EQ(at(2, 140000), 100000u) << "never back up";
  EXPECT_EQ(at(2, 180000), 100000u);
  EXPECT_EQ(at(2, 190000), 90000u) << "down once the estimate is below it";
  EXPECT_EQ(at(4, 300000), std::nullopt) << "nothing left";
}

TEST(Terminal, AWatchShowsThatItIsLive) {
  for (const unsigned short width : kWidths) {
    SCOPED_TRACE(std::to_string(width) + " columns");
    const OnTerminal run = RunOnTerminal({"--sim", std::string(DISCROBOT_DOCS) + "/examples/cover-open.json",
                                          "--speed", "0", "status", "--watch", "--for", "8"},
                                         width, "", width);
    EXPECT_EQ(run.status, 0);
    ExpectCleanScreen(run);
    // A clock that ticks with each look, between the redraws.
    std::set<std::string> ticks;
    const std::regex tick(R"(\r\x1b\[K\[ *(\d+\.\d) s\] live)");
    for (std::sregex_iterator it(run.bytes.begin(), run.bytes.end(), tick), end; it != end; ++it)
      ticks.insert((*it)[1]);
    EXPECT_GE(ticks.size(), 12u) << "every half second of the 8";
    EXPECT_TRUE(Contains(run.bytes, "live, unchanged since 2.0 s")) << "since the cover opened";
    EXPECT_FALSE(Shows(run.screen, "] live")) << "gone at the end";
  }
  // Off a terminal nothing ticks: the blocks alone.
  const Ran piped = Discrobot({"--sim", std::string(DISCROBOT_DOCS) + "/examples/cover-open.json", "--speed", "0",
                               "status", "--watch", "--for", "8"});
  EXPECT_FALSE(Contains(piped.out, "live")) << piped.out;
}

// ---- SIGTERM, as a service manager or kill sends it --------------------------

TEST(Terminal, SigtermIsToldAsSigterm) {
  const OnTerminal run = RunOnTerminal({"--speed", "200", "publish", "--discs", "3"}, 80, "", 80, nullptr,
                                       [](const std::string &shown) {
                                         return shown.find("\r\033[K[") != std::string::npos ? SIGTERM : 0;
                                       });
  EXPECT_EQ(run.status, 143);
  EXPECT_TRUE(Shows(run.screen, "publishing run cancelled by SIGTERM")) << ScreenText(run.screen);
  EXPECT_FALSE(Shows(run.screen, "Ctrl-C"));
  ExpectCleanScreen(run);
}

TEST(Interrupted, BySigtermTheJsonAndTheStatusSaySo) {
  // A movement: its job cancelled through the library, by SIGTERM.
  Child move({"--json", "--speed", "5", "load-drive", "2"});
  ASSERT_TRUE(move.WaitForLine([](const std::string &l) { return Contains(l, "\"command\""); },
                               std::chrono::seconds(30)));
  kill(static_cast<pid_t>(move.pid()), SIGTERM);
  const Ran moved = move.Finish(std::chrono::seconds(30));
  EXPECT_EQ(moved.status, 143) << moved.err;
  EXPECT_EQ(moved.Last("cancelling")["by"], "SIGTERM") << moved.out;
  EXPECT_EQ(moved.Last("end")["end"], "cancelled");
  // The text says it too.
  Child text({"--speed", "5", "load-drive", "2"});
  ASSERT_TRUE(text.WaitForLine([](const std::string &l) { return Contains(l, "sent "); }, std::chrono::seconds(30)));
  kill(static_cast<pid_t>(text.pid()), SIGTERM);
  const Ran told = text.Finish(std::chrono::seconds(30));
  EXPECT_EQ(told.status, 143);
  EXPECT_TRUE(Contains(told.out, "load-drive: interrupted by SIGTERM: cancelling the job")) << told.out;
  // A run: its summary's ending.
  Child run({"--json", "--speed", "100", "publish", "--record-ms", "0"});
  ASSERT_TRUE(run.WaitForLine([](const std::string &l) { return Contains(l, "\"published\""); },
                              std::chrono::seconds(60)));
  kill(static_cast<pid_t>(run.pid()), SIGTERM);
  const Ran ran = run.Finish(std::chrono::seconds(60));
  EXPECT_EQ(ran.status, 143) << ran.err;
  EXPECT_EQ(ran.Last("summary")["ending"], "cancelled by SIGTERM");
  // Ctrl-C stays Ctrl-C.
  Child interrupted({"--json", "--speed", "5", "load-drive", "2"});
  ASSERT_TRUE(interrupted.WaitForLine([](const std::string &l) { return Contains(l, "\"command\""); },
                                      std::chrono::seconds(30)));
  interrupted.Interrupt();
  const Ran ctrl_c = interrupted.Finish(std::chrono::seconds(30));
  EXPECT_EQ(ctrl_c.status, 130);
  EXPECT_EQ(ctrl_c.Last("cancelling")["by"], "Ctrl-C");
}

TEST(Terminal, ListFits80Columns) {
  const OnTerminal run = RunOnTerminal({"list"}, 80, "", 80);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Shows(run.screen, "Quillon Plus on USB002"));
  ExpectCleanScreen(run);
}

// ---- Text cut and folded to a width, by characters ---------------------------

TEST(TerminalText, CutByCharactersNotBytes) {
  struct Case {
    const char *text;
    size_t columns;
    const char *fits;
    size_t width;  // of the whole text
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd", 6},
      {"abc", 9, "abc", 3},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9", 5},                                   // é: two bytes, one column
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3, "\xE6\x97\xA5", 6},        // 日本語: two columns each
      {"e\xCC\x81x", 1, "e\xCC\x81", 2},                                     // a combining accent stays on its letter
      {"\xF0\x9F\x93\x80 disc", 1, "", 7},                                   // a wide pictograph: not half of it
      {"\xFF\xFE" "ab", 3, "\xFF\xFE" "a", 4},                               // bytes of no character: a column each
      {"\xE6\x97", 1, "\xE6", 2},                                            // a character cut short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cli::FitWidth(c.text, c.columns), c.fits);
    EXPECT_EQ(cli::DisplayWidth(c.text), c.width);
  }
}

TEST(TerminalText, FoldBreaksAtSpacesWithinTheWidth) {
  struct Case {
    const char *text;
    size_t columns, indent;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"one two three", 7, 0, {"one two", "three"}},
      {"one two three", 20, 0, {"one two three"}},
      {"aaaa bbbb cccc dddd", 9, 2, {"aaaa bbbb", "  cccc", "  dddd"}},
      {"abcdefghij", 4, 0, {"abcd", "efgh", "ij"}},                    // no space: cut
      {"    abc def", 8, 0, {"    abc", "def"}},                       // not in its own indentation
      {"ab   ", 2, 0, {"ab"}},                                         // nothing but spaces left
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, 0, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> rows = cli::Fold(c.text, c.columns, c.indent);
    EXPECT_EQ(rows, c.rows);
    for (const std::string &row : rows) EXPECT_LE(cli::DisplayWidth(row), c.columns) << row;
  }
}

}  // namespace terminal
}  // namespace cli_test
