// What the command line prints: text for people, or one JSON object per
// line with --json; on a terminal a progress line redrawn in place.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

class Output {
 public:
  Output(bool json, bool terminal, std::ostream &stream) : json_(json), terminal_(terminal), stream_(stream) {}
  bool json() const { return json_; }
  bool terminal() const { return terminal_; }

  // A line of text (text mode only); clears a progress line first.
  void Line(const std::string &text);
  // One JSON object on a line of its own (JSON mode only).
  void Object(const nlohmann::json &object);
  // The progress line: redrawn in place on a terminal, nothing otherwise.
  void Progress(const std::string &text);
  void EndProgress();
  // On a terminal, takes the cursor back up over the last lines and clears
  // them, for a redraw in place.
  void Rewind(size_t lines);
  std::ostream &stream() const { return stream_; }

 private:
  bool json_;
  bool terminal_;
  std::ostream &stream_;
  bool progress_shown_ = false;
};

// "[  12.5 s] " prefix of an event line.
// One JSON object as text on one line. Text that is not UTF-8 (a name from
// the command line, say) is written with replacement characters, not thrown.
std::string JsonText(const nlohmann::json &object);

std::string Stamp(uint64_t ms);
// A length of time as every line and the summary give it: "12.5 s" under a
// minute, "3 min 20 s", "1 h 05 min".
std::string Duration(uint64_t ms);
// Seconds as a JSON number with one decimal.
double JsonSeconds(uint64_t ms);

}  // namespace cli
