#include "term/output.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/platform.h"

namespace cli {
namespace {

// Lines whose rows Rewind can count back over; a redraw goes over far fewer.
constexpr size_t kKeptLines = 256;

// The character at text[at]: its code point, and its length in bytes. A
// byte that begins no valid character is one of its own.
uint32_t Decode(const std::string &text, size_t at, size_t *length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const size_t n = first < 0x80           ? 1
                   : (first >> 5) == 0x06 ? 2
                   : (first >> 4) == 0x0E ? 3
                   : (first >> 3) == 0x1E ? 4
                                          : 0;
  *length = 1;
  if (n == 0 || at + n > text.size()) return 0xFFFD;
  uint32_t code = n == 1 ? first : first & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  *length = n;
  return code;
}

struct Range {
  uint32_t first, last;
};

bool In(uint32_t code, const Range *ranges, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (code >= ranges[i].first && code <= ranges[i].last) return true;
  return false;
}

size_t CharWidth(uint32_t code) {
  // Combining marks, zero-width spaces and joiners, variation selectors.
  static constexpr Range kNone[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1AB0, 0x1AFF},
                                    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                    {0xFE20, 0xFE2F}};
  // East Asian wide and full-width characters, and the pictographs.
  static constexpr Range kTwo[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                   {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
  if (In(code, kNone, std::size(kNone))) return 0;
  if (In(code, kTwo, std::size(kTwo))) return 2;
  return 1;
}

// Where a folded line's further rows begin: under the value of a line
// laid out as a name and its value ("  --speed N     on virtual time...",
// "  state      idle"), at the column its value starts; otherwise past its
// own indentation and its time stamp, and two columns in, so that they
// read as its own. Never past half the width.
size_t HangingIndent(const std::string &line, size_t columns) {
  size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  if (line[at] == '[') {
    // A time stamp, "[  12.5 s] " (Stamp): not "[ROBOT] ".
    const size_t close = line.find(" s] ", at);
    if (close != std::string::npos && close < at + 16 &&
        line.find_first_not_of(" 0123456789.", at + 1) == close + 1)
      at = close + 4;
  }
  const size_t gap = line.find("  ", at);
  if (gap != std::string::npos) {
    const size_t value = line.find_first_not_of(' ', gap);
    if (value != std::string::npos && DisplayWidth(line.substr(0, value)) * 2 <= columns)
      return DisplayWidth(line.substr(0, value));
  }
  const size_t indent = DisplayWidth(line.substr(0, at)) + 2;
  return indent * 2 > columns ? 0 : indent;
}

}  // namespace

std::vector<std::string> FoldLine(const std::string &line, size_t columns) {
  return Fold(line, columns, HangingIndent(line, columns));
}

size_t TerminalWidth(int fd) {
  if (fd >= 0) {
    const int columns = platform::TerminalColumns(fd);
    if (columns > 0) return static_cast<size_t>(columns);
  }
  // Decimal digits only, as every number the program reads.
  if (const char *env = std::getenv("COLUMNS")) {
    const std::string text = env;
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long columns = std::strtoul(env, nullptr, 10);
      if (columns > 0) return columns;
    }
  }
  return 80;
}

size_t DisplayWidth(const std::string &text) {
  size_t width = 0;
  for (size_t at = 0, length = 0; at < text.size(); at += length) width += CharWidth(Decode(text, at, &length));
  return width;
}

std::string FitWidth(const std::string &text, size_t columns) {
  size_t width = 0, at = 0;
  while (at < text.size()) {
    size_t length = 0;
    const size_t w = CharWidth(Decode(text, at, &length));
    if (width + w > columns) break;
    width += w;
    at += length;
  }
  return text.substr(0, at);
}

std::vector<std::string> Fold(const std::string &text, size_t columns, size_t indent) {
  if (columns == 0) return {text};
  if (indent >= columns) indent = 0;
  std::vector<std::string> rows;
  std::string rest = text, lead;  // no lead on the first row
  while (DisplayWidth(rest) + lead.size() > columns) {
    const size_t cut = FitWidth(rest, columns - lead.size()).size();
    // The last space that fits, or the one just after the room; not one of
    // the line's own indentation.
    const size_t own = rest.find_first_not_of(' ');
    const size_t space = rest.rfind(' ', cut);
    std::string row;
    if (space != std::string::npos && own != std::string::npos && space > own) {
      row = rest.substr(0, rest.find_last_not_of(' ', space) + 1);
      rest.erase(0, rest.find_first_not_of(' ', space));
    } else {
      size_t take = cut;
      if (take == 0) Decode(rest, 0, &take);  // a character wider than the room
      row = rest.substr(0, take);
      rest.erase(0, take);
    }
    rows.push_back(lead + row);
    lead.assign(indent, ' ');
    if (rest.empty() || rest.find_first_not_of(' ') == std::string::npos) return rows;
  }
  rows.push_back(lead + rest);
  return rows;
}

Output::Output(bool json, bool terminal, std::ostream &stream, int terminal_fd)
    : json_(json), terminal_(terminal), stream_(stream), terminal_fd_(terminal_fd) {
  if (text_terminal() && terminal_fd_ >= 0) platform::SetLineToClear(terminal_fd_);
}

Output::~Output() {
  if (!text_terminal()) return;
  platform::SetLineToClear(-1);
  // The progress line, or a ^C or keys the terminal echoed after the last
  // line. A process carrying a job on in the background has left the
  // terminal: nothing to clear there.
  if (terminal_fd_ < 0 || platform::IsTerminal(terminal_fd_)) stream_ << "\r\033[K" << std::flush;
}

size_t Output::Columns() const { return TerminalWidth(terminal_fd_); }

void Output::Line(const std::string &text) {
  if (json_) return;
  EndProgress();
  if (!terminal_) {
    stream_ << text << '\n' << std::flush;
    return;
  }
  const std::vector<std::string> rows = FoldLine(text, Columns());
  for (const std::string &row : rows) stream_ << row << '\n';
  stream_ << std::flush;
  rows_.push_back(rows.size());
  if (rows_.size() > kKeptLines) rows_.pop_front();
}

void Output::Object(const nlohmann::json &object) {
  if (!json_) return;
  stream_ << JsonText(object) << '\n' << std::flush;
}

void Output::Progress(const std::string &text, const std::string &more) {
  if (!text_terminal()) return;
  const size_t columns = Columns();
  const size_t room = columns > 1 ? columns - 1 : 0;
  std::string line = FitWidth(text, room);
  if (!more.empty() && line.size() == text.size() && DisplayWidth(text) + DisplayWidth(more) <= room)
    line += more;
  // The same line again would only flicker.
  if (progress_shown_ && line == progress_) return;
  stream_ << "\r\033[K" << line << std::flush;
  progress_ = line;
  progress_shown_ = true;
}

void Output::EndProgress() {
  if (!progress_shown_) return;
  stream_ << "\r\033[K" << std::flush;
  progress_shown_ = false;
  progress_.clear();
}

void Output::Rewind(size_t lines) {
  if (json_ || !terminal_) return;
  // The progress line goes with what is redrawn.
  EndProgress();
  // A folded line took more than one row.
  size_t rows = 0;
  for (size_t i = 0; i < lines; ++i) {
    if (rows_.empty()) {
      rows += lines - i;
      break;
    }
    rows += rows_.back();
    rows_.pop_back();
  }
  if (rows) stream_ << "\033[" << rows << "A\033[J";
}

std::string Stamp(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "[%7.1f s] ", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string Ranges(const std::vector<uint32_t> &numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string Duration(uint64_t ms) {
  char text[32];
  if (ms < 59950) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
  }
  const auto s = static_cast<unsigned long long>((ms + 500) / 1000);
  if (s < 3600)
    std::snprintf(text, sizeof text, "%llu min %02llu s", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llu h %02llu min", s / 3600, s % 3600 / 60);
  return text;
}

double JsonSeconds(uint64_t ms) { return static_cast<double>(ms / 100) / 10.0; }

namespace {

// The strings of a value in UTF-8, where the host's text is not (platform.h).
nlohmann::json InUtf8(const nlohmann::json &value) {
  if (value.is_string()) return platform::Utf8(value.get<std::string>());
  if (!value.is_structured()) return value;
  nlohmann::json copy = value;
  for (auto &item : copy) item = InUtf8(item);
  return copy;
}

}  // namespace

std::string JsonText(const nlohmann::json &object) {
  const auto replace = nlohmann::json::error_handler_t::replace;
  if (platform::TextIsUtf8()) return object.dump(-1, ' ', false, replace);
  return InUtf8(object).dump(-1, ' ', false, replace);
}

}  // namespace cli
