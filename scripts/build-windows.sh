#!/usr/bin/env bash
# Cross-builds discrobot.dll and the command line discrobot.exe for 64-bit
# (x64) and 32-bit (x86) Windows:
#   build-win64/bin/discrobot.dll, build-win64/bin/discrobot.exe,
#   build-win32/bin/discrobot.dll, build-win32/bin/discrobot.exe
# each DLL with its import library libdiscrobot.dll.a beside it. Arguments
# go to CMake (e.g. -DDISCROBOT_TESTS=ON to build the tests as well).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows.sh
for arch in 64 32; do
  case $arch in
    64) toolchain=mingw-x86_64 ;;
    32) toolchain=mingw-i686 ;;
  esac
  build_dir=${DISCROBOT_WINDOWS_BUILD_PREFIX:-build-win}$arch
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDISCROBOT_WERROR=ON -DDISCROBOT_TESTS=OFF "$@" >/dev/null
  cmake --build "$build_dir"
  echo "built $build_dir/bin/discrobot.dll and $build_dir/bin/discrobot.exe"
done
