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

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "term/output.h"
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

// A progress row of the publishing run: "[####......] 3/12  disc 4: ...".
bool IsProgress(const std::string &row) {
  constexpr size_t kBar = 20;
  if (row.size() < kBar + 5 || row[0] != '[' || row[kBar + 1] != ']' || row[kBar + 2] != ' ') return false;
  for (size_t i = 1; i <= kBar; ++i)
    if (row[i] != '#' && row[i] != '.') return false;
  const size_t slash = row.find('/', kBar + 3);
  return slash != std::string::npos && std::isdigit(static_cast<unsigned char>(row[kBar + 3])) &&
         std::isdigit(static_cast<unsigned char>(row[slash + 1]));
}

size_t ProgressRows(const Screen &screen) {
  size_t count = 0;
  for (const std::string &row : screen.Rows()) count += IsProgress(row);
  return count;
}

// What the test types: called with what the terminal has shown so far, it
// returns the keys to type now (none: "").
using Keys = std::function<std::string(const std::string &shown)>;

// Runs discrobot on a pseudo-terminal `size` columns wide (0: one that does
// not say), with $COLUMNS as given (empty: unset), as a user would.
OnTerminal RunOnTerminal(const std::vector<std::string> &args, unsigned short size, const std::string &columns_env,
                         size_t screen_columns, const Keys &keys = nullptr) {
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
  bool ended = false;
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
