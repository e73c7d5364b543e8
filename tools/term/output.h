// What the command line prints: text for people, or one JSON object per
// line with --json; on a terminal a progress line redrawn in place, and
// text fitted to the terminal's width.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

class Output {
 public:
  // terminal_fd: the terminal the stream writes to, whose width the text
  // is fitted to; -1 when not known ($COLUMNS then, or 80).
  Output(bool json, bool terminal, std::ostream &stream, int terminal_fd = -1);
  // Leaves a terminal's cursor at the start of a clean line, on every way
  // out of a command: the shell's prompt comes on a line of its own.
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  bool json() const { return json_; }
  bool terminal() const { return terminal_; }

  // A line of text (text mode only); clears a progress line first. On a
  // terminal a line wider than it is folded at spaces, so that it never
  // wraps by itself.
  void Line(const std::string &text);
  // One JSON object on a line of its own (JSON mode only).
  void Object(const nlohmann::json &object);
  // The progress line, redrawn in place on a terminal, nothing otherwise.
  // It is cut to one column less than the terminal is wide: a line that
  // wrapped could not be redrawn. `more` follows `text` when both fit whole.
  void Progress(const std::string &text, const std::string &more = {});
  void EndProgress();
  // On a terminal, takes the cursor back up over the last lines and clears
  // them, for a redraw in place.
  void Rewind(size_t lines);
  std::ostream &stream() const { return stream_; }
  // The terminal's width now.
  size_t Columns() const;

 private:
  bool text_terminal() const { return terminal_ && !json_; }

  bool json_;
  bool terminal_;
  std::ostream &stream_;
  int terminal_fd_;
  bool progress_shown_ = false;
  std::string progress_;      // the progress line as drawn
  std::deque<size_t> rows_;   // the terminal rows of the last lines, for Rewind
};

// Columns a text takes on a terminal: UTF-8 read by characters, wide (East
// Asian) ones two columns, combining marks none.
size_t DisplayWidth(const std::string &text);
// The longest start of the text that takes at most `columns`, never
// splitting a character.
std::string FitWidth(const std::string &text, size_t columns);
// The text in rows of at most `columns`, broken at spaces where it can;
// rows after the first begin with `indent` spaces.
std::vector<std::string> Fold(const std::string &text, size_t columns, size_t indent = 0);
// A line as a terminal `columns` wide shows it (Output::Line): folded at
// spaces, its further rows under its value when it is laid out as a name
// and a value ("  --speed N     on virtual time ..."), else a little in
// from its own start.
std::vector<std::string> FoldLine(const std::string &line, size_t columns);
// The width of the terminal on fd now; where it does not say (or fd is
// -1), $COLUMNS, else 80.
size_t TerminalWidth(int fd);

// "[  12.5 s] " prefix of an event line.
// One JSON object as text on one line. Text that is not UTF-8 (a name from
// the command line, say) is written with replacement characters, not thrown.
std::string JsonText(const nlohmann::json &object);

std::string Stamp(uint64_t ms);
// Runs of numbers (in order) as ranges: "1-7, 9, 11-12".
std::string Ranges(const std::vector<uint32_t> &numbers);
// A length of time as every line and the summary give it: "12.5 s" under a
// minute, "3 min 20 s", "1 h 05 min".
std::string Duration(uint64_t ms);
// Seconds as a JSON number with one decimal.
double JsonSeconds(uint64_t ms);

}  // namespace cli
