// The POSIX log-file backend: which failed opens may pass on retrying, and
// the cases that need POSIX itself (FIFOs, a second process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/log.h"
#include "discrobot/port.h"
#include "testing/log_files.h"

namespace discrobot {
namespace {

class PosixLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(discrobot_get_logfile_port(&port_), DISCROBOT_PORT_OK); }
  void TearDown() override { SetLogSettings(nullptr, 0); }

  // One open_checked: the handle (closed again) and what it said.
  struct Attempt {
    bool opened;
    int32_t held;
  };
  Attempt Open(const std::string &path) {
    int32_t held = -1;
    void *file = port_.open_checked(port_.user, path.c_str(), &held);
    if (file != nullptr) port_.close(port_.user, file);
    return {file != nullptr, held};
  }

  discrobot_logfile_port port_{};
  testing::FixedTimeClock clock_;
  testing::ScratchFolder dir_;
};

TEST_F(PosixLogFileTest, OpenCheckedTellsAHeldFileFromOneThatCannotBeOpened) {
  const std::string held_path = dir_.PathOf("held.log");
  void *holder = port_.open(port_.user, held_path.c_str());
  ASSERT_NE(holder, nullptr);
  std::filesystem::create_directory(dir_.PathOf("folder"));
  ASSERT_EQ(::mkfifo(dir_.PathOf("robot.fifo").c_str(), 0600), 0);
  const std::string read_only = dir_.PathOf("read-only.log");
  std::ofstream(read_only) << "";
  ::chmod(read_only.c_str(), 0444);

  struct Case {
    const char *what;
    std::string path;
    Attempt expected;
  };
  const std::vector<Case> cases = {
      {"free", dir_.PathOf("free.log"), {true, 0}},
      {"held by another writer", held_path, {false, 1}},
      {"no such folder", dir_.PathOf("no-such-folder/robot.log"), {false, 0}},
      {"a folder", dir_.PathOf("folder"), {false, 0}},
      {"an empty path", "", {false, 0}},
      {"a FIFO with no reader", dir_.PathOf("robot.fifo"), {false, 0}},
      // Only where rights count: the superuser may write anything.
      {"no rights", read_only, ::geteuid() == 0 ? Attempt{true, 0} : Attempt{false, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Attempt got = Open(c.path);
    EXPECT_EQ(got.opened, c.expected.opened);
    if (!got.opened) {
      EXPECT_EQ(got.held, c.expected.held);
    }
  }
  port_.close(port_.user, holder);
  EXPECT_TRUE(Open(held_path).opened);  // given up: free again
}

TEST_F(PosixLogFileTest, FifoWithoutReaderDoesNotBlockTheCaller) {
  const std::string path = dir_.PathOf("robot.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  SetLogSettings(path.c_str(), 3);
  auto done = std::async(std::launch::async, [] { WriteLog(3, "Robot_Destroy()"); });
  // A blocked open never returns; a loaded machine only makes it slow.
  const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    // Release a writer stuck in its open, so the test fails instead of hanging.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (reader >= 0) ::close(reader);
  }
  EXPECT_TRUE(returned);
}

TEST_F(PosixLogFileTest, TwoProcessesGetEveryLineInWhole) {
  const std::string path = dir_.PathOf("processes.log");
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
      testing::WriteNumberedLines(writer);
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
  testing::ExpectAllLinesWhole(testing::SplitLines(testing::ReadFile(path)), 2);
}

}  // namespace
}  // namespace discrobot
