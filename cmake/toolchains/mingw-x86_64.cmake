# Cross build for 64-bit (x64) Windows with Debian's mingw-w64 toolchain. The -posix
# compilers give the C++ standard library its std::thread and std::mutex.
# The programs built here run under Wine (the tests' emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DISCROBOT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
