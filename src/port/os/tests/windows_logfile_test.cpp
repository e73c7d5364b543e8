// The Win32 log-file backend: an open without sharing, so that a second
// writer meets a sharing violation and the log writer waits its turn.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// Runs the log-file port against a real file in the temporary folder, both directly through the
// port's function table and through WriteLog. SetUp fills the table and removes any leftover file,
// so each test starts without one. The tests cover exclusive opening, appending and truncating,
// paths that fail, and a log line written while the file is held.
class WindowsLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    port::DefaultLogFilePort(&files);
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    // The process id keeps test programs running at the same time off each other's file.
    path = std::string(folder) + "discrobot_log_" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(path.c_str());
  }
  void TearDown() override {
    // Log settings outlast the fixture object, so they are reset here before the file goes.
    SetLogSettings(nullptr, 0);
    DeleteFileA(path.c_str());
  }

  std::string Contents() const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  discrobot_logfile_port files{};
  std::string path;
};

TEST_F(WindowsLogFile, SecondOpenMeetsASharingViolationUntilTheFirstCloses) {
  void *first = files.open(files.user, path.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(files.open(files.user, path.c_str()), nullptr);
  // Read straight after the failed open, before another Win32 call can replace the error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  int32_t held = 0;
  EXPECT_EQ(files.open_checked(files.user, path.c_str(), &held), nullptr);
  EXPECT_NE(held, 0) << "a file another writer has is worth trying again";
  // Another program's handle, with every kind of sharing, is refused too.
  const HANDLE other = CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Sharing must be allowed by both sides: the first handle grants none, so the generous flags of
  // this one do not help.
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  files.close(files.user, first);

  void *again = files.open(files.user, path.c_str());
  EXPECT_NE(again, nullptr);
  if (again) files.close(files.user, again);
}

TEST_F(WindowsLogFile, AppendsAtTheEndAndTruncatesToEmpty) {
  void *file = files.open(files.user, path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(files.size(files.user, file), 0);
  EXPECT_NE(files.append(files.user, file, "abc", 3), 0);
  files.close(files.user, file);

  file = files.open(files.user, path.c_str());
  ASSERT_NE(file, nullptr);
  // A size of 3 shows that reopening kept "abc"; the two bytes appended next must land after it
  // and make 5.
  EXPECT_EQ(files.size(files.user, file), 3);
  EXPECT_NE(files.append(files.user, file, "de", 2), 0);
  EXPECT_EQ(files.size(files.user, file), 5);
  files.close(files.user, file);
  EXPECT_EQ(Contents(), "abcde");

  file = files.open(files.user, path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(files.truncate(files.user, file), 0);
  EXPECT_EQ(files.size(files.user, file), 0);
  // The append after truncation must start at offset 0. Written at the old position 5, the "x"
  // would follow a gap of zero bytes and Contents would differ.
  EXPECT_NE(files.append(files.user, file, "x", 1), 0);
  files.close(files.user, file);
  EXPECT_EQ(Contents(), "x");
}

TEST_F(WindowsLogFile, PathsThatCannotBeOpenedGiveNoFileAndAreNotHeld) {
  char folder[MAX_PATH] = "";
  GetTempPathA(sizeof folder, folder);
  // An empty path, a file in a folder that does not exist, and a folder in place of a file.
  const char *const paths[] = {"", "C:\\discrobot no such folder\\x.log", folder};
  for (const char *bad : paths) {
    EXPECT_EQ(files.open(files.user, bad), nullptr) << bad;
    // Starts at 1 so that the 0 expected below has to be written by the call.
    int32_t held = 1;
    EXPECT_EQ(files.open_checked(files.user, bad, &held), nullptr) << bad;
    EXPECT_EQ(held, 0) << bad;
  }
  EXPECT_EQ(files.open(files.user, nullptr), nullptr);
}

TEST_F(WindowsLogFile, WriterDropsItsLineWhileAnotherProgramHoldsTheFile) {
  SetLogSettings(path.c_str(), 1);
  // Share mode 0 keeps every other open out until CloseHandle, and OPEN_ALWAYS creates the file,
  // which SetUp has deleted.
  const HANDLE holder = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const uint32_t start = port::TickMs();
  WriteLog(1, "while held");
  const uint32_t waited = port::TickMs() - start;
  CloseHandle(holder);
  // The writer must keep trying for about 500 ms. One coarse tick of 16 ms is allowed for, so 484
  // is the least that passes.
  EXPECT_GE(waited, 500u - 16u);
  EXPECT_LT(waited, 5000u);

  WriteLog(1, "once free");
  const std::string text = Contents();
  // The held line must be gone for good, not kept back and written along with the next one.
  EXPECT_EQ(text.find("while held"), std::string::npos);
  EXPECT_NE(text.find("once free\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace discrobot
