// Test support for the log written to real files: a scratch folder, a clock
// with real ticks and a set local time, and numbered lines whose
// interleaving and tearing can be checked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "discrobot/port.h"

namespace discrobot::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents by the destructor.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::filesystem::path &Path() const { return path_; }
  std::string PathOf(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string &path);

// Lines ended by CR LF; a trailing piece without one is returned too, so a
// torn line shows up.
std::vector<std::string> SplitLines(const std::string &text);

// A clock port with the real tick counter and sleep, and a local time that
// stays as set and counts its readings; installed for the object's life.
class FixedTimeClock {
 public:
  FixedTimeClock();
  ~FixedTimeClock();
  FixedTimeClock(const FixedTimeClock &) = delete;
  FixedTimeClock &operator=(const FixedTimeClock &) = delete;

  discrobot_local_time time{2026, 3, 7, 9, 5, 4};
  std::atomic<int> time_reads{0};
};

// Numbered lines: WriteNumberedLines logs kLinesPerWriter lines at level 3 as
// writer `writer` (1..9); ExpectAllLinesWhole checks that every line is whole
// and in layout and that each of `writers` writers has all its lines, in its
// own order.
constexpr int kLinesPerWriter = 400;
void WriteNumberedLines(int writer);
void ExpectAllLinesWhole(const std::vector<std::string> &lines, int writers);

}  // namespace discrobot::testing
