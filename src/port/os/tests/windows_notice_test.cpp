// The Win32 operator notice where no one can answer a message box: it goes
// to standard error, caption and text as given, and returns at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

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
  const DWORD had = GetEnvironmentVariableA("DISCROBOT_NOTICE", previous, sizeof previous);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", "stderr");
  SetStdHandle(STD_ERROR_HANDLE, capture);

  discrobot_notice_port notice{};
  port::DefaultNoticePort(&notice);
  notice.show(notice.user, "Cover open", "Close the cover of Robot 1");

  SetStdHandle(STD_ERROR_HANDLE, saved);
  SetEnvironmentVariableA("DISCROBOT_NOTICE", had ? previous : nullptr);
  CloseHandle(capture);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream captured;
  captured << in.rdbuf();
  in.close();
  const std::string text = captured.str();
  DeleteFileA(path.c_str());
  EXPECT_EQ(text, "[Cover open] Close the cover of Robot 1\r\n");
}

}  // namespace
}  // namespace discrobot
