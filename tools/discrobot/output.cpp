/*
 * Writes each message to one stream in either text or JSON mode, so calls meant for the other mode
 * do nothing; progress_shown_ remembers an unfinished progress line, which Line erases before
 * printing.
 */
#include "output.h"

#include <cstdio>

namespace cli {

void Output::Line(const std::string &text) {
  if (json_) return;
  EndProgress();
  stream_ << text << '\n' << std::flush;
}

void Output::Object(const nlohmann::json &object) {
  if (!json_) return;
  stream_ << JsonText(object) << '\n' << std::flush;
}

void Output::Progress(const std::string &text) {
  if (json_ || !terminal_) return;
  stream_ << "\r\033[K" << text << std::flush;
  progress_shown_ = true;
}

void Output::EndProgress() {
  if (!progress_shown_) return;
  stream_ << "\r\033[K" << std::flush;
  progress_shown_ = false;
}

void Output::Rewind(size_t lines) {
  if (json_ || !terminal_) return;
  // The cursor keeps its column while moving up, so it must already be at the start of a line, as
  // Line leaves it.
  stream_ << "\033[" << lines << "A\033[J";
}

std::string Stamp(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "[%7.1f s] ", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string Duration(uint64_t ms) {
  char text[32];
  // From 59950 ms one decimal would round to "60.0 s"; the branch below gives "1 min 00 s"
  // instead.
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

// Integer division drops the rest rather than rounding: 12990 ms gives 12.9, where Stamp shows
// 13.0.
double JsonSeconds(uint64_t ms) { return static_cast<double>(ms / 100) / 10.0; }

std::string JsonText(const nlohmann::json &object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace cli
