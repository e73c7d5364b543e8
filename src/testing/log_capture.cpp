#include "testing/log_capture.h"

#include <cstdio>
#include <sstream>

namespace discrobot::testing {

LogCapture::LogCapture() {
  discrobot_logfile_port port{};
  port.version = DISCROBOT_LOGFILE_PORT_VERSION;
  port.user = this;
  port.open = Open;
  port.size = Size;
  port.truncate = Truncate;
  port.append = Append;
  port.close = Close;
  port.open_checked = OpenChecked;
  if (discrobot_set_logfile_port(&port) != DISCROBOT_PORT_OK) {
    std::fprintf(stderr, "LogCapture: the library is initialised; port not installed\n");
  }
}

LogCapture::~LogCapture() { discrobot_set_logfile_port(nullptr); }

std::string LogCapture::Text() const {
  std::lock_guard hold(mutex_);
  return text_;
}

namespace {

// Splits the log into lines (each ended by CR LF) of "<date> <time>  <indent><message>".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

constexpr size_t kPrefix = 21;  // "MM/dd/yyyy HH:mm:ss  "

}  // namespace

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  for (const auto &line : Lines(Text())) {
    if (line.size() < kPrefix) {  // a piece after a message's own CR LF
      out.push_back(line);
      continue;
    }
    const size_t start = line.find_first_not_of(' ', kPrefix);
    out.push_back(start == std::string::npos ? std::string() : line.substr(start));
  }
  return out;
}

std::vector<std::string> LogCapture::LeveledMessages() const {
  std::vector<std::string> out;
  for (const auto &line : Lines(Text())) {
    // A piece of a message that carried its own CR LF has no prefix: it
    // reads as level 0 rather than as a level counted from before its start.
    if (line.size() < kPrefix) {
      out.push_back("0|" + line);
      continue;
    }
    // Two blanks per level; an odd blank left over belongs to the message
    // (" PRINTER RESET!" begins with one).
    size_t start = line.find_first_not_of(' ', kPrefix);
    if (start == std::string::npos) start = line.size();
    const size_t level = (start - kPrefix) / 2;
    out.push_back(std::to_string(level) + "|" + line.substr(kPrefix + 2 * level));
  }
  return out;
}

void LogCapture::Clear() {
  std::lock_guard hold(mutex_);
  text_.clear();
}

std::string LogCapture::LastPath() const {
  std::lock_guard hold(mutex_);
  return last_path_;
}

int LogCapture::Opens() const {
  std::lock_guard hold(mutex_);
  return opens_;
}

void *LogCapture::Open(void *user, const char *path) {
  int32_t held = 0;
  return OpenChecked(user, path, &held);
}

void *LogCapture::OpenChecked(void *user, const char *path, int32_t *held) {
  auto *self = static_cast<LogCapture *>(user);
  {
    std::lock_guard hold(self->mutex_);
    self->last_path_ = path ? path : "";
    ++self->opens_;
  }
  // Any non-empty path opens the one in-memory file; nothing ever holds it.
  *held = 0;
  return (path && *path) ? user : nullptr;
}

int64_t LogCapture::Size(void *user, void *) {
  auto *self = static_cast<LogCapture *>(user);
  std::lock_guard hold(self->mutex_);
  return static_cast<int64_t>(self->text_.size());
}

int32_t LogCapture::Truncate(void *user, void *) {
  auto *self = static_cast<LogCapture *>(user);
  std::lock_guard hold(self->mutex_);
  self->text_.clear();
  return 1;
}

int32_t LogCapture::Append(void *user, void *, const char *data, uint32_t length) {
  auto *self = static_cast<LogCapture *>(user);
  std::lock_guard hold(self->mutex_);
  self->text_.append(data, length);
  return 1;
}

void LogCapture::Close(void *, void *) {}

}  // namespace discrobot::testing
