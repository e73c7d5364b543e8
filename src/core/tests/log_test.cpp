// The diagnostic log writer: line layout, level filter, size bound, cutting
// of long lines, and writers kept apart by the log file's exclusive open.
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discrobot/port.h"
#include "port/ports.h"
#include "testing/log_capture.h"
#include "testing/virtual_time.h"

namespace discrobot {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A clock with real ticks and a settable local time that counts its
// readings.
struct FixedClock {
  discrobot_local_time time{2026, 3, 7, 9, 5, 4};
  std::atomic<int> time_reads{0};

  static uint32_t Tick(void *) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  static void Sleep(void *, uint32_t ms) { std::this_thread::sleep_for(milliseconds(ms)); }
  static void Local(void *user, discrobot_local_time *out) {
    auto *self = static_cast<FixedClock *>(user);
    ++self->time_reads;
    *out = self->time;
  }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    discrobot_clock_port port{};
    port.version = DISCROBOT_CLOCK_PORT_VERSION;
    port.user = &clock_;
    port.tick_ms = FixedClock::Tick;
    port.sleep_ms = FixedClock::Sleep;
    port.local_time = FixedClock::Local;
    ASSERT_EQ(discrobot_set_clock_port(&port), DISCROBOT_PORT_OK);
    char pattern[] = "/tmp/discrobot-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    SetLogSettings(nullptr, 0);
    discrobot_set_clock_port(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(const char *name) const { return (dir_ / name).string(); }

  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Lines ended by CR LF; a trailing piece without one is returned too, so
  // a torn line shows up.
  static std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  FixedClock clock_;
  std::filesystem::path dir_;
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

// --- the file and its size bound (the default POSIX port) -----------------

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

TEST_F(LogTest, MissingFolderDropsTheLineAfterTheRetryBound) {
  const std::string path = PathOf("no-such-folder/robot.log");
  SetLogSettings(path.c_str(), 3);
  const auto start = steady_clock::now();
  WriteLog(3, "Robot_EnumRobots(%p, %lu, %p)", nullptr, 0ul, nullptr);
  const auto spent = steady_clock::now() - start;
  EXPECT_GE(spent, milliseconds(490));
  EXPECT_LT(spent, milliseconds(5000));
  EXPECT_FALSE(std::filesystem::exists(PathOf("no-such-folder")));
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
  EXPECT_GE(spent, milliseconds(490));
  EXPECT_LT(spent, milliseconds(5000));
  EXPECT_EQ(ReadFile(path), "");

  // Once the file is free again the next line gets in.
  WriteLog(2, "===COMPLETED PRINTING===");
  EXPECT_EQ(ReadFile(path), "03/07/2026 09:05:04      ===COMPLETED PRINTING===\r\n");
}

TEST_F(LogTest, FifoWithoutReaderDoesNotBlockTheCaller) {
  const std::string path = PathOf("robot.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  SetLogSettings(path.c_str(), 3);
  auto done = std::async(std::launch::async, [] { WriteLog(3, "Robot_Destroy()"); });
  const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {
    // Release a writer stuck in its open, so the test fails instead of hanging.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (reader >= 0) ::close(reader);
  }
  EXPECT_TRUE(returned);
}

// --- concurrent writers ---------------------------------------------------

constexpr int kLinesPerWriter = 400;

// Writes the lines of one writer: "W<id> <n> " and a filler long enough
// that a torn or interleaved line would be seen.
void WriteLines(int writer) {
  for (int n = 0; n < kLinesPerWriter; ++n) {
    WriteLog(3, "W%d %04d %s", writer, n, "SendingQueue: robot no more commands remaining.");
  }
}

// Reads back "<stamp>        W<id> <nnnn> <filler>"; false for any line that
// is torn or out of layout. In the mask, '#' stands for a digit.
bool ParseLine(const std::string &line, int *writer, int *n) {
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

// Every line must be whole and in layout, and every writer's lines must all
// be there, in its own order.
void ExpectAllLinesWhole(const std::vector<std::string> &lines, int writers) {
  std::map<int, int> next;
  for (const std::string &line : lines) {
    int writer = 0;
    int n = 0;
    ASSERT_TRUE(ParseLine(line, &writer, &n)) << "torn line: " << line;
    EXPECT_EQ(n, next[writer]) << "writer " << writer;
    next[writer] = n + 1;
  }
  ASSERT_EQ(next.size(), static_cast<size_t>(writers));
  for (const auto &[writer, count] : next) EXPECT_EQ(count, kLinesPerWriter) << "writer " << writer;
}

TEST_F(LogTest, TwoThreadsGetEveryLineInWhole) {
  const std::string path = PathOf("threads.log");
  SetLogSettings(path.c_str(), 3);
  std::thread first(WriteLines, 1);
  std::thread second(WriteLines, 2);
  first.join();
  second.join();
  ExpectAllLinesWhole(SplitLines(ReadFile(path)), 2);
}

TEST_F(LogTest, TwoProcessesGetEveryLineInWhole) {
  const std::string path = PathOf("processes.log");
  SetLogSettings(path.c_str(), 3);
  // Both children wait on the pipe, so they start writing together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int writer = 1; writer <= 2; ++writer) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      WriteLines(writer);
      ::_exit(0);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // end of file: the children go
  EXPECT_EQ(children.size(), 2u) << "fork failed";
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllLinesWhole(SplitLines(ReadFile(path)), 2);
}

}  // namespace
}  // namespace discrobot
