// The DLL's entry point, for what the C++ runtime linked into it leaves
// behind when a host frees the DLL.
//
// libstdc++ sets aside an emergency buffer at load, for exceptions thrown
// when memory has run out (about 73 KiB on x64, 18 KiB on x86), and never
// gives it back: a host that loads and frees the DLL over and over would
// lose that much at every unload. It is given back here, when FreeLibrary
// unloads the DLL. By then no code of the DLL can run again: every worker
// holds a reference on the module until its last instruction (see
// windows_clock.cpp), so the unload comes after the last of them. At process
// exit (reserved not null) Windows takes the memory back anyway, and other
// threads may have been stopped anywhere, so nothing is touched then.
#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++'s own, for leak checkers
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
#if defined(__GLIBCXX__)
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
#else
  static_cast<void>(reason);
  static_cast<void>(reserved);
#endif
  return TRUE;
}
