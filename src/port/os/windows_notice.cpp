// The operator notice on Windows: a modal message box with the caption and
// text as given, which returns once the operator has pressed OK.
//
// Where no desktop can show a box it would never be answered, and the job
// waiting on it would hang; the notice then goes to standard error instead:
//  - when the process's window station is not visible (a service, a
//    scheduled task without a logged-on user);
//  - when the environment says so: DISCROBOT_NOTICE=stderr, for unattended
//    runs such as CI;
//  - when the box cannot be created at all (MessageBoxA fails).
#include <windows.h>

#include <string>

#include "port/ports.h"

namespace discrobot::port {
namespace {

bool StderrRequested() {
  char value[16] = "";
  const DWORD length = GetEnvironmentVariableA("DISCROBOT_NOTICE", value, sizeof value);
  return length > 0 && length < sizeof value && lstrcmpiA(value, "stderr") == 0;
}

bool DesktopVisible() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void ShowOnStderr(const char *caption, const char *text) {
  const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string line = "[";
  line += caption ? caption : "";
  line += "] ";
  line += text ? text : "";
  line += "\r\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void Show(void *, const char *caption, const char *text) {
  if (!StderrRequested() && DesktopVisible() &&
      MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_TASKMODAL) > 0) {
    return;
  }
  ShowOnStderr(caption, text);
}

}  // namespace

void DefaultNoticePort(discrobot_notice_port *out) {
  *out = discrobot_notice_port{};
  out->version = DISCROBOT_NOTICE_PORT_VERSION;
  out->show = Show;
}

}  // namespace discrobot::port
