// The Win32 operator notice: a modal message box with the caption and text
// as given, and standard error where no one can answer a box.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// Checks both ways the operator notice can appear. With DISCROBOT_NOTICE set to stderr, the first
// test points the standard error handle at a file and compares the bytes written. With the
// variable removed, the second shows a real message box on a detached thread, finds its window
// from the test thread, reads its text and presses OK. Both change process-wide state and put it
// back at the end.
TEST(WindowsNotice, UnattendedNoticeGoesToStandardError) {
  char folder[MAX_PATH] = "";
  GetTempPathA(sizeof folder, folder);
  const std::string path =
      std::string(folder) + "discrobot_notice_" + std::to_string(GetCurrentProcessId()) + ".txt";
  const HANDLE capture = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(capture, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  char previous[16] = "";
  // Returns 0 when the variable is not set; the restore below then passes null, which removes it
  // again.
  const DWORD had = GetEnvironmentVariableA("DISCROBOT_NOTICE", previous, sizeof previous);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", "stderr");
  SetStdHandle(STD_ERROR_HANDLE, capture);

  discrobot_notice_port notice{};
  port::DefaultNoticePort(&notice);
  notice.show(notice.user, "Cover open", "Close the cover of Robot 1");

  // Put back before capture is closed, so that standard error does not refer to a closed handle.
  SetStdHandle(STD_ERROR_HANDLE, saved);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", had ? previous : nullptr);
  CloseHandle(capture);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream captured;
  captured << in.rdbuf();
  // Closed before DeleteFileA, since Windows does not delete a file that is open without delete
  // sharing.
  in.close();
  const std::string text = captured.str();
  DeleteFileA(path.c_str());
  EXPECT_EQ(text, "[Cover open] Close the cover of Robot 1\r\n");
}

// Needs a desktop to show the box on (CI gives Wine a virtual X display and
// says so with DISCROBOT_TEST_DESKTOP=1); elsewhere it is skipped.
TEST(WindowsNotice, MessageBoxShowsCaptionAndTextAndReturnsOnOk) {
  char flag[4] = "";
  if (GetEnvironmentVariableA("DISCROBOT_TEST_DESKTOP", flag, sizeof flag) == 0 ||
      flag[0] != '1') {
    GTEST_SKIP() << "no desktop to show a message box on";
  }
  char previous[16] = "";
  const DWORD had = GetEnvironmentVariableA("DISCROBOT_NOTICE", previous, sizeof previous);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", nullptr);

  const std::string caption = "discrobot notice " + std::to_string(GetCurrentProcessId());
  struct Shown {
    std::atomic<bool> returned{false};
  };
  auto shown = std::make_shared<Shown>();
  ASSERT_TRUE(port::SpawnDetached([shown, caption] {
    discrobot_notice_port notice{};
    port::DefaultNoticePort(&notice);
    notice.show(notice.user, caption.c_str(), "Close the cover of Robot 1");
    shown->returned = true;
  }));

  HWND box = nullptr;
  // Up to a minute each for the box to appear and to go: Wine on a loaded
  // machine can be slow at both.
  for (int i = 0; i < 1200 && box == nullptr && !shown->returned; ++i) {
    port::SleepMs(50);
    box = FindWindowA("#32770", caption.c_str());
  }
  ASSERT_NE(box, nullptr) << "no message box appeared";
  char text[64] = "";
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  EXPECT_STREQ(text, "Close the cover of Robot 1");
  // Modal: the notice waits for the operator.
  port::SleepMs(100);
  EXPECT_FALSE(shown->returned);

  PostMessageA(box, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 1200 && !shown->returned; ++i) port::SleepMs(50);
  EXPECT_TRUE(shown->returned);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", had ? previous : nullptr);
}

}  // namespace
}  // namespace discrobot
