// The diagnostic log writer: line layout, level filter, size bound, cutting
// of long lines, the retry of a failed open (a path that cannot be used, a
// held file), and writers kept apart by the log file's exclusive open.
#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "discrobot/port.h"
#include "port/ports.h"
#include "testing/log_capture.h"
#include "testing/log_files.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::ReadFile;
using testing::SplitLines;

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLogSettings(nullptr, 0); }

  std::string PathOf(const char *name) const { return dir_.PathOf(name); }

  testing::FixedTimeClock clock_;
  testing::ScratchFolder dir_;
};

// The in-memory log, for the tests that look only at the bytes of a line.
class LogFormatTest : public LogTest {
 protected:
  testing::LogCapture capture_;
};

// --- line layout ----------------------------------------------------------

TEST_F(LogFormatTest, LineLayoutByLevel) {
  struct Case {
    int32_t level;
    discrobot_local_time time;
    const char *stamp;
    size_t spaces;  // between the time and the message
  };
  const Case cases[] = {
      {1, {2026, 3, 7, 9, 5, 4}, "03/07/2026 09:05:04", 4},
      {2, {2026, 12, 31, 23, 59, 59}, "12/31/2026 23:59:59", 6},
      {3, {1999, 1, 2, 0, 0, 0}, "01/02/1999 00:00:00", 8},
      {4, {2030, 10, 9, 13, 7, 30}, "10/09/2030 13:07:30", 10},
      {5, {2026, 6, 15, 12, 0, 1}, "06/15/2026 12:00:01", 12},
  };
  SetLogSettings("memory.log", 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    capture_.Clear();
    clock_.time = c.time;
    WriteLog(c.level, "Robot_Initialize(%s, %lu)", "C:\\robot.log", static_cast<unsigned long>(3));
    EXPECT_EQ(capture_.Text(),
              std::string(c.stamp) + std::string(c.spaces, ' ') + "Robot_Initialize(C:\\robot.log, 3)\r\n");
  }
}

TEST_F(LogFormatTest, MessageWithItsOwnLineBreakIsWrittenUnchanged) {
  SetLogSettings("memory.log", 5);
  WriteLog(2, "first\nsecond\r\nthird");
  EXPECT_EQ(capture_.Text(), "03/07/2026 09:05:04      first\nsecond\r\nthird\r\n");
}

TEST_F(LogFormatTest, LevelFilter) {
  struct Case {
    const char *path;
    uint32_t setting;  // as Robot_Initialize passes it
    int32_t level;
    size_t spaces;  // 0: nothing is written
  };
  const Case cases[] = {
      {"memory.log", 3, 3, 8},
      {"memory.log", 3, 4, 0},
      {"memory.log", 5, 5, 12},
      {"memory.log", 0, 1, 0},
      {"memory.log", 0, 0, 0},
      {"memory.log", 0, -1, 0},
      {"memory.log", 0x80000000u, 1, 0},
      {"memory.log", 0xFFFFFFFFu, 5, 0},
      {"memory.log", 0x80000000u, INT32_MIN, 0},
      {"memory.log", 0xFFFFFFFFu, -1, 0},
      {nullptr, 5, 1, 0},
      // Levels below 1 pass a positive LogLevel and carry no indentation.
      {"memory.log", 3, 0, 2},
      {"memory.log", 3, -7, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.path ? c.path : "null") << " setting " << c.setting
                                      << " level " << c.level);
    capture_.Clear();
    clock_.time_reads = 0;
    SetLogSettings(c.path, c.setting);
    WriteLog(c.level, "message");
    if (c.spaces == 0) {
      EXPECT_EQ(capture_.Text(), "");
      // A message that is not written does not even read the clock.
      EXPECT_EQ(clock_.time_reads.load(), 0);
    } else {
      EXPECT_EQ(capture_.Text(), "03/07/2026 09:05:04" + std::string(c.spaces, ' ') + "message\r\n");
    }
  }
}

TEST_F(LogFormatTest, NullPathTurnsLoggingOff) {
  SetLogSettings("memory.log", 5);
  SetLogSettings(nullptr, 5);
  EXPECT_EQ(LogLevel(), 0);
}

// --- cutting of long lines ------------------------------------------------

TEST_F(LogFormatTest, LongLinesAreCutAndStillEndWithCrLf) {
  struct Case {
    int32_t level;
    size_t message_length;
    size_t kept;  // characters of the message that remain
  };
  // 21 characters of date and time, 2 per level of indentation, CR LF: a
  // line holds at most 1023 bytes.
  const Case cases[] = {
      {5, 990, 990},        // fits exactly
      {5, 991, 990},        // one character too many
      {5, 5000, 990},       // beyond the message buffer
      {1, 5000, 998},
      {INT32_MAX, 1, 0},    // the indentation alone fills the line
  };
  SetLogSettings("memory.log", static_cast<uint32_t>(INT32_MAX));
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " length " << c.message_length);
    capture_.Clear();
    std::string message;
    for (size_t i = 0; i < c.message_length; ++i) message += static_cast<char>('a' + i % 26);
    WriteLog(c.level, "%s", message.c_str());
    const std::string text = capture_.Text();
    ASSERT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 21), "03/07/2026 09:05:04  ");
    EXPECT_EQ(text.substr(1021), "\r\n");
    EXPECT_EQ(text.find("\r\n"), 1021u);
    EXPECT_EQ(text.substr(1021 - c.kept, c.kept), message.substr(0, c.kept));
    EXPECT_EQ(text.find_first_not_of(' ', 21), c.kept ? 1021 - c.kept : 1021u);
  }
}

// --- opening the file: paths that cannot be used, a file that is held -----

// A clock whose tick moves one millisecond at each reading: the 500 ms bound
// of the open's retry is reached at once, and what a line cost can be read
// off the tick.
struct TickingClock {
  uint32_t tick = 1000;
  TickingClock() {
    discrobot_clock_port clock{};
    clock.version = DISCROBOT_CLOCK_PORT_VERSION;
    clock.user = this;
    clock.tick_ms = [](void *user) { return ++static_cast<TickingClock *>(user)->tick; };
    clock.sleep_ms = [](void *user, uint32_t ms) { static_cast<TickingClock *>(user)->tick += ms; };
    clock.local_time = [](void *, discrobot_local_time *out) { *out = {2026, 3, 7, 9, 5, 4}; };
    EXPECT_EQ(discrobot_set_clock_port(&clock), DISCROBOT_PORT_OK);
  }
  ~TickingClock() { discrobot_set_clock_port(nullptr); }
  TickingClock(const TickingClock &) = delete;
  TickingClock &operator=(const TickingClock &) = delete;
};

// A log-file port whose opens fail as the case says; the opens are counted.
struct ScriptedOpens {
  uint32_t version = DISCROBOT_LOGFILE_PORT_VERSION;
  bool checked = true;  // a version-2 port with open_checked
  int failures = 0;  // opens that fail before one succeeds; -1: all of them
  int32_t held = 0;  // what a failed open_checked reports
  int opens = 0;
  std::string text;

  static void *Open(void *user, const char *) {
    auto *self = static_cast<ScriptedOpens *>(user);
    ++self->opens;
    const bool fails = self->failures < 0 || self->opens <= self->failures;
    return fails ? nullptr : user;
  }
  static void *OpenChecked(void *user, const char *path, int32_t *held) {
    *held = static_cast<ScriptedOpens *>(user)->held;
    return Open(user, path);
  }
};

class LogOpenTest : public ::testing::Test {
 protected:
  void Install(ScriptedOpens *script) {
    discrobot_logfile_port file{};
    file.version = script->version;
    file.user = script;
    file.open = ScriptedOpens::Open;
    if (script->version >= 2 && script->checked) file.open_checked = ScriptedOpens::OpenChecked;
    file.size = [](void *user, void *) {
      return static_cast<int64_t>(static_cast<ScriptedOpens *>(user)->text.size());
    };
    file.truncate = [](void *, void *) { return int32_t{1}; };
    file.append = [](void *user, void *, const char *data, uint32_t length) {
      static_cast<ScriptedOpens *>(user)->text.append(data, length);
      return int32_t{1};
    };
    file.close = [](void *, void *) {};
    ASSERT_EQ(discrobot_set_logfile_port(&file), DISCROBOT_PORT_OK);
  }
  void TearDown() override {
    SetLogSettings(nullptr, 0);
    discrobot_set_logfile_port(nullptr);
  }

  TickingClock clock_;
};

// Every failed open is tried again at once, for up to 500 ms, whatever the
// port says of it: a file another writer holds, or a path that cannot be
// opened at all. Once an open succeeds the line is written.
TEST_F(LogOpenTest, EveryFailedOpenIsTriedAgainForUpTo500Ms) {
  struct Case {
    const char *what;
    uint32_t version;
    bool checked;
    int failures;
    int32_t held;
    int opens;  // 0: until the 500 ms bound
    bool written;
  };
  const Case cases[] = {
      {"cannot be opened at all", 2, true, -1, 0, 0, false},
      {"cannot be opened, then can", 2, true, 3, 0, 4, true},
      {"held, then free", 2, true, 3, 1, 4, true},
      {"held throughout", 2, true, -1, 1, 0, false},
      {"version 1, fails, then opens", 1, false, 3, 0, 4, true},
      {"version 1, fails throughout", 1, false, -1, 0, 0, false},
      {"version 2 without open_checked, fails throughout", 2, false, -1, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedOpens script;
    script.version = c.version;
    script.checked = c.checked;
    script.failures = c.failures;
    script.held = c.held;
    Install(&script);
    SetLogSettings("robot.log", 3);
    const uint32_t start = clock_.tick;
    WriteLog(3, "Robot_Destroy()");
    if (c.opens > 0) {
      EXPECT_EQ(script.opens, c.opens);
    } else {
      const uint32_t spent = clock_.tick - start;
      EXPECT_GE(spent, 500u);
      EXPECT_LE(spent, 503u);
      EXPECT_GT(script.opens, 100);
    }
    EXPECT_EQ(script.text, c.written ? "03/07/2026 09:05:04        Robot_Destroy()\r\n" : "");
    TearDown();
  }
}

// The default port: a path that can never be opened (a folder that does
// not exist, a folder, an empty path) costs each line above the level up to
// 500 ms and writes nothing anywhere; a line above the level costs nothing.
TEST_F(LogOpenTest, PathThatCanNeverBeOpenedCostsEachLineHalfASecond) {
  testing::ScratchFolder dir;
  std::filesystem::create_directory(dir.PathOf("folder"));
  const std::string paths[] = {dir.PathOf("no-such-folder/robot.log"), dir.PathOf("folder"), ""};
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    SetLogSettings(path.c_str(), 3);
    for (int i = 0; i < 3; ++i) {
      const uint32_t start = clock_.tick;
      WriteLog(3, "Robot_Destroy()");
      EXPECT_GE(clock_.tick - start, 500u);
      EXPECT_LE(clock_.tick - start, 503u);
    }
    const uint32_t start = clock_.tick;
    WriteLog(4, "No thread is running so we are setting the sys err to none");
    EXPECT_EQ(clock_.tick, start);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.PathOf("no-such-folder")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.PathOf("folder")));
}

TEST(LogFilePortVersions, AFirstVersionPortIsReadOnlyAsFarAsItGoes) {
  discrobot_logfile_port file{};
  ASSERT_EQ(discrobot_get_logfile_port(&file), DISCROBOT_PORT_OK);
  EXPECT_EQ(file.version, DISCROBOT_LOGFILE_PORT_VERSION);
  ASSERT_NE(file.open_checked, nullptr);
  ASSERT_NE(file.open_regular, nullptr);

  // A host built against the first header hands in the shorter struct; its
  // port is taken and reads back with no open_checked or open_regular.
  discrobot_get_logfile_port(&file);
  struct FirstVersion {
    uint32_t version;
    void *user;
    void *(*open)(void *, const char *);
    int64_t (*size)(void *, void *);
    int32_t (*truncate)(void *, void *);
    int32_t (*append)(void *, void *, const char *, uint32_t);
    void (*close)(void *, void *);
  };
  // Guard bytes where a newer struct would go on: reading them would be
  // reading past the host's struct.
  struct {
    FirstVersion port;
    unsigned char guard[sizeof(void *)];
  } old{{1, file.user, file.open, file.size, file.truncate, file.append, file.close}, {}};
  std::memset(old.guard, 0xA5, sizeof old.guard);
  ASSERT_EQ(discrobot_set_logfile_port(reinterpret_cast<const discrobot_logfile_port *>(&old.port)),
            DISCROBOT_PORT_OK);
  discrobot_logfile_port in_force{};
  discrobot_get_logfile_port(&in_force);
  EXPECT_EQ(in_force.version, 1u);
  EXPECT_EQ(in_force.open_checked, nullptr);
  EXPECT_EQ(in_force.open_regular, nullptr);
  discrobot_set_logfile_port(nullptr);
}

TEST_F(LogTest, WriterBlockedByAnotherHolderGivesUp) {
  // On virtual time the ticks stand still while this thread spins, so only
  // the real-time bound can end the retry.
  testing::VirtualTime virtual_time(1000, &clock_.time);
  const std::string path = PathOf("held.log");
  SetLogSettings(path.c_str(), 2);
  void *held = port::LogFileOpen(path.c_str());
  ASSERT_NE(held, nullptr);

  const auto start = steady_clock::now();
  WriteLog(2, "WARNING: CHECKSUM ERROR!! TRY AGAIN.");
  const auto spent = steady_clock::now() - start;
  port::LogFileClose(held);
  // It gave up after half a second of real time; a loaded machine can only
  // stretch that, so the upper bound only tells a bounded retry from none.
  EXPECT_GE(spent, milliseconds(490));
  EXPECT_LT(spent, milliseconds(60000));
  EXPECT_EQ(ReadFile(path), "");

  // Once the file is free again the next line gets in.
  WriteLog(2, "===COMPLETED PRINTING===");
  EXPECT_EQ(ReadFile(path), "03/07/2026 09:05:04      ===COMPLETED PRINTING===\r\n");
}

// A path one character too long is not cut to the 259 characters that fit:
// those could name someone else's file.
TEST_F(LogTest, PathTooLongIsNotCutToAnotherFile) {
  const size_t folder = dir_.Path().string().size() + 1;
  if (folder + 10 > 259) GTEST_SKIP() << "the scratch folder's path is too long";
  const std::string fits = PathOf(std::string(259 - folder, 'f').c_str());
  ASSERT_EQ(fits.size(), 259u);
  std::ofstream(fits, std::ios::binary) << "theirs";

  SetLogSettings((fits + "x").c_str(), 1);
  WriteLog(1, "ERROR: DROPPED DISC.");
  EXPECT_EQ(ReadFile(fits), "theirs");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            1);

  SetLogSettings(fits.c_str(), 1);
  WriteLog(1, "ERROR: DROPPED DISC.");
  EXPECT_EQ(ReadFile(fits), "theirs03/07/2026 09:05:04    ERROR: DROPPED DISC.\r\n");
}

// --- the file and its size bound (the default port) ------------------------

TEST_F(LogTest, FileOverTheSizeBoundIsStartedAfresh) {
  struct Case {
    size_t initial;
    bool kept;
  };
  const Case cases[] = {{1000000, true}, {1000001, false}};
  const std::string line = "03/07/2026 09:05:04    ERROR: DROPPED DISC.\r\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.initial);
    const std::string path = PathOf("size.log");
    const std::string before(c.initial, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    SetLogSettings(path.c_str(), 1);
    WriteLog(1, "ERROR: DROPPED DISC.");
    const std::string after = ReadFile(path);
    if (c.kept) {
      ASSERT_EQ(after.size(), before.size() + line.size());
      EXPECT_EQ(after.compare(0, before.size(), before), 0);
      EXPECT_EQ(after.substr(before.size()), line);
    } else {
      EXPECT_EQ(after, line);
    }
  }
}

// --- concurrent writers ---------------------------------------------------

TEST_F(LogTest, TwoThreadsGetEveryLineInWhole) {
  const std::string path = PathOf("threads.log");
  SetLogSettings(path.c_str(), 3);
  std::thread first(testing::WriteNumberedLines, 1);
  std::thread second(testing::WriteNumberedLines, 2);
  first.join();
  second.join();
  testing::ExpectAllLinesWhole(SplitLines(ReadFile(path)), 2);
}

}  // namespace
}  // namespace discrobot
