// Test support: a log-file port that keeps the log in memory, so tests can
// assert on the exact lines the library wrote.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "discrobot/port.h"

namespace discrobot::testing {

class LogCapture {
 public:
  // Installs itself as the log-file port (the library must not be
  // initialised); the destructor restores the default.
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Everything written so far, byte for byte.
  std::string Text() const;
  // The messages of the lines written so far: each line without its date,
  // time, indentation and CR LF.
  std::vector<std::string> Messages() const;
  // Each line as "<level>|<message>", the level read back from the
  // indentation.
  std::vector<std::string> LeveledMessages() const;
  void Clear();
  // The path of the latest open attempt.
  std::string LastPath() const;
  // Open attempts so far.
  int Opens() const;

 private:
  static void *Open(void *user, const char *path);
  static void *OpenChecked(void *user, const char *path, int32_t *held);
  static int64_t Size(void *user, void *file);
  static int32_t Truncate(void *user, void *file);
  static int32_t Append(void *user, void *file, const char *data, uint32_t length);
  static void Close(void *user, void *file);

  mutable std::mutex mutex_;
  std::string text_;
  std::string last_path_;
  int opens_ = 0;
};

}  // namespace discrobot::testing
