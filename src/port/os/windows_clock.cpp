// The real clock on Windows: the system tick counter, Sleep and the local
// time.
#include <windows.h>

#include <memory>
#include <utility>

#include "port/ports.h"

namespace discrobot::port {
namespace {

// GetTickCount wraps after 49.7 days, as the port's counter does.
uint32_t RealTick(void *) { return GetTickCount(); }

void RealSleep(void *, uint32_t ms) {
  // INFINITE would never return; the longest finite sleep stands for it.
  Sleep(ms == INFINITE ? INFINITE - 1 : ms);
}

void RealLocalTime(void *, discrobot_local_time *out) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  out->year = now.wYear;
  out->month = now.wMonth;
  out->day = now.wDay;
  out->hour = now.wHour;
  out->minute = now.wMinute;
  out->second = now.wSecond;
}

// What a new thread needs: its work, and the reference on this module it
// holds for its whole life.
struct ThreadStart {
  std::function<void()> run;
  HMODULE module;
};

void RunGuarded(std::function<void()> &run) noexcept {
  try {
    run();
  } catch (...) {
  }
}

DWORD WINAPI ThreadMain(void *arg) {
  HMODULE module = nullptr;
  {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    module = start->module;
    RunGuarded(start->run);
  }
  // The module's reference goes in the same call that ends the thread, so
  // a host that has already let the library go can unload it only once no
  // code of it is left on this thread's stack. Were the reference dropped
  // by FreeLibrary and then the thread left, the unload could happen under
  // the return into this module.
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool StartPlatformThread(std::function<void()> run) {
  // The reference is taken here, before the thread exists, so the module
  // cannot go away between the creation and the thread's first step.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ThreadMain), &module)) {
    return false;
  }
  std::unique_ptr<ThreadStart> start;
  try {
    start = std::make_unique<ThreadStart>(ThreadStart{std::move(run), module});
  } catch (...) {
    FreeLibrary(module);
    return false;
  }
  HANDLE thread = CreateThread(nullptr, 0, ThreadMain, start.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  static_cast<void>(start.release());  // the thread owns it now
  CloseHandle(thread);
  return true;
}

void DefaultClockPort(discrobot_clock_port *out) {
  *out = discrobot_clock_port{};
  out->version = DISCROBOT_CLOCK_PORT_VERSION;
  out->tick_ms = RealTick;
  out->sleep_ms = RealSleep;
  out->local_time = RealLocalTime;
}

}  // namespace discrobot::port
