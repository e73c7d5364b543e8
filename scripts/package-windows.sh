#!/usr/bin/env bash
# Makes the Windows package a host developer takes: one zip for each
# architecture, cross-built by scripts/build-windows.sh (its arguments go to
# CMake, as there):
#   build-package/discrobot-<version>-windows-x64.zip
#   build-package/discrobot-<version>-windows-x86.zip
# (DISCROBOT_PACKAGE_DIR names another folder). Each holds, under
# discrobot-<version>-windows-<arch>/:
#   bin/discrobot.dll         stripped, its debug information beside it in
#                             discrobot.dll.debug (found through .gnu_debuglink)
#   bin/discrobot.exe         the command-line host, stripped as well, with
#                             discrobot.exe.debug
#   lib/libdiscrobot.dll.a    the import library for MinGW-w64
#   lib/discrobot.def         the exports, from which MSVC's lib makes its own
#   lib/libdiscrobot_sim.a    the test kit: the simulator and the virtual clock
#   include/discrobot/        the public headers
#   docs/                     the documentation and its examples
#   README-windows.txt        linking, loading by name, the log, the notice
#   LICENSE
#
#   package-windows.sh [cmake arguments...]
#   package-windows.sh --from <build folder> <x64|x86> <output folder>
#       packs a build that is there already, building nothing (the package
#       check of the Windows tests does so)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# Copies a program or DLL into a folder, stripped, with its debug
# information in <name>.debug beside it and a link to that file in it.
split_debug() {
  local objcopy=$1 file=$2 into=$3 name
  name=$(basename "$file")
  "$objcopy" --only-keep-debug "$file" "$into/$name.debug"
  # The link records the file's name alone: it is made from where both lie.
  (cd "$into" && "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$file" "$name")
}

# Text for Notepad and the like: Windows line ends.
windows_text() { sed 's/\r*$/\r/' "$1" >"$2"; }

# pack <build folder> <x64|x86> <output folder>: writes the zip, says where.
pack() {
  local build arch out version objcopy name stage dest def
  build=$(cd "$1" && pwd)
  arch=$2
  mkdir -p "$3"
  out=$(cd "$3" && pwd)
  case $arch in
    x64) def=$build/src/discrobot.def ;;
    # The decorated names, from which MSVC's lib makes an import library
    # whose entries find the DLL's plain names (as dlltool --kill-at does
    # for ours).
    x86) def=$build/src/discrobot_implib.def ;;
    *) echo "package-windows: the architecture is x64 or x86, not '$arch'" >&2; exit 2 ;;
  esac
  version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
  objcopy=$(cache_value "$build" CMAKE_OBJCOPY)
  if [ -z "$version" ] || [ -z "$objcopy" ]; then
    echo "package-windows: $build is not a configured Windows build" >&2
    exit 1
  fi
  local needed
  for needed in "$build/bin/discrobot.dll" "$build/bin/discrobot.exe" "$build/bin/libdiscrobot.dll.a" "$def" \
                "$build/src/libdiscrobot_sim.a"; do
    if [ ! -f "$needed" ]; then
      echo "package-windows: $needed is missing: build $build first" >&2
      exit 1
    fi
  done
  name=discrobot-$version-windows-$arch
  # Staged beside the zip, so that a failed run leaves nothing elsewhere.
  stage=$out/.stage-$name
  rm -rf "$stage"
  dest=$stage/$name
  mkdir -p "$dest/bin" "$dest/lib" "$dest/include"
  split_debug "$objcopy" "$build/bin/discrobot.dll" "$dest/bin"
  split_debug "$objcopy" "$build/bin/discrobot.exe" "$dest/bin"
  cp "$build/bin/libdiscrobot.dll.a" "$build/src/libdiscrobot_sim.a" "$dest/lib/"
  cp "$def" "$dest/lib/discrobot.def"
  mkdir -p "$dest/include/discrobot"
  cp "$root"/include/discrobot/*.h "$dest/include/discrobot/"
  cp -R "$root/docs" "$dest/docs"
  windows_text "$root/packaging/windows/README-windows.txt" "$dest/README-windows.txt"
  windows_text "$root/LICENSE" "$dest/LICENSE"
  rm -f "$out/$name.zip"
  (cd "$stage" && zip -qrX "$out/$name.zip" "$name")
  rm -rf "$stage"
  echo "$out/$name.zip"
}

# The build installs the rest (scripts/setup-windows.sh); packing a build
# that is there needs zip alone.
source scripts/packages.sh
need zip command -v zip
install_needed package-windows

if [ "${1:-}" = "--from" ]; then
  if [ $# -ne 4 ]; then
    echo "usage: package-windows.sh --from <build folder> <x64|x86> <output folder>" >&2
    exit 2
  fi
  pack "$2" "$3" "$4"
  exit 0
fi

bash scripts/build-windows.sh "$@"
prefix=${DISCROBOT_WINDOWS_BUILD_PREFIX:-build-win}
out=${DISCROBOT_PACKAGE_DIR:-build-package}
pack "${prefix}64" x64 "$out"
pack "${prefix}32" x86 "$out"
