/*
 * Supports tests that write the log to real files from several writers at once. A scratch folder
 * holds the files, and the clock port keeps the local time as set while ticks and sleeps stay
 * real. Writers log numbered lines through the library's own log; the file is then read back,
 * split at CR LF and checked line by line against a fixed layout and each writer's count.
 */
#include "testing/log_files.h"

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/log.h"

namespace discrobot::testing {

ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // create_directory answers false when the name already exists, so a clash draws another number
    // and the folder is always a new one; other errors throw.
    path_ = base / ("discrobot-log-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

FixedTimeClock::FixedTimeClock() {
  using std::chrono::milliseconds;
  discrobot_clock_port port{};
  port.version = DISCROBOT_CLOCK_PORT_VERSION;
  port.user = this;
  port.tick_ms = [](void *) {
    return static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  port.sleep_ms = [](void *, uint32_t ms) { std::this_thread::sleep_for(milliseconds(ms)); };
  port.local_time = [](void *user, discrobot_local_time *out) {
    auto *self = static_cast<FixedTimeClock *>(user);
    ++self->time_reads;
    *out = self->time;
  };
  EXPECT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_OK);
}

FixedTimeClock::~FixedTimeClock() { discrobot_set_clock_port(nullptr); }

void WriteNumberedLines(int writer) {
  // The filler is long enough that a torn or interleaved line would be seen.
  for (int n = 0; n < kLinesPerWriter; ++n) {
    WriteLog(3, "W%d %04d %s", writer, n, "SendingQueue: robot no more commands remaining.");
  }
}

namespace {

// Reads back "<stamp>        W<id> <nnnn> <filler>"; false for any line that
// is torn or out of layout. In the mask, '#' stands for a digit.
bool ParseLine(const std::string &line, int *writer, int *n) {
  // The stamp takes 19 characters, then come two blanks and six of indentation for level 3, which
  // puts W at 27, the writer's single digit at 28 and the four-digit number at 30 to 33.
  static const std::string mask =
      "##/##/#### ##:##:##        W# #### SendingQueue: robot no more commands remaining.";
  if (line.size() != mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (mask[i] == '#' ? !digit : line[i] != mask[i]) return false;
  }
  *writer = line[28] - '0';
  *n = std::stoi(line.substr(30, 4));
  return true;
}

}  // namespace

void ExpectAllLinesWhole(const std::vector<std::string> &lines, int writers) {
  std::map<int, int> next;
  for (const std::string &line : lines) {
    int writer = 0;
    int n = 0;
    ASSERT_TRUE(ParseLine(line, &writer, &n)) << "torn line: " << line;
    EXPECT_EQ(n, next[writer]) << "writer " << writer;
    // Continues from the number just read, so one lost line fails once: after 0, 1, 3 the next
    // expected is 4.
    next[writer] = n + 1;
  }
  // A writer without a single line has no entry in the map, so the size shows it missing; the loop
  // below then catches lines lost at the end.
  ASSERT_EQ(next.size(), static_cast<size_t>(writers));
  for (const auto &[writer, count] : next) EXPECT_EQ(count, kLinesPerWriter) << "writer " << writer;
}

}  // namespace discrobot::testing
