#!/usr/bin/env bash
# The Windows package as a host developer gets it: packs a Windows build
# (scripts/package-windows.sh --from), unpacks the zip into a scratch
# folder and, with nothing but what the zip holds and the build's MinGW-w64
# C compiler, builds and runs under Wine the hosts its README-windows.txt
# shows:
#   - docs/examples/enum_robots.c (the project README's host) against the
#     import library and the test kit, on the simulator;
#   - docs/examples/enum_robots_by_name.c, which loads discrobot.dll by its
#     name, on Wine's own spooler;
#   - discrobot.exe --version.
# On the way it checks that the DLL (and the program) are stripped, name
# their debug file and that this holds the debug information, and that the
# .def lists the DLL's exports.
#
#   check_windows_package.sh <build folder> <x64|x86> <scratch folder> <C compiler>
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: check_windows_package.sh <build folder> <x64|x86> <scratch folder> <C compiler>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
arch=$2
scratch=$3
cc=$4
fail() {
  echo "check_windows_package: $*" >&2
  exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
objdump=$(cache_value CMAKE_OBJDUMP)
nm=$(cache_value CMAKE_NM)
version=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$objdump" ] && [ -n "$nm" ] && [ -n "$version" ] || fail "$build is not a configured Windows build"

rm -rf "$scratch"
mkdir -p "$scratch/unpacked"
zip=$(bash "$here/package-windows.sh" --from "$build" "$arch" "$scratch" | tail -n 1)
[ -f "$zip" ] || fail "no zip made"
unzip -q "$zip" -d "$scratch/unpacked"
root=$scratch/unpacked/discrobot-$version-windows-$arch
[ -d "$root" ] || fail "$(basename "$zip") does not hold discrobot-$version-windows-$arch/"
for file in bin/discrobot.dll bin/discrobot.dll.debug bin/discrobot.exe bin/discrobot.exe.debug lib/libdiscrobot.dll.a lib/discrobot.def \
            lib/libdiscrobot_sim.a include/discrobot/robot.h include/discrobot/port.h \
            include/discrobot/sim.h include/discrobot/vclock.h docs/reference.md \
            docs/examples/enum_robots.c docs/examples/enum_robots_by_name.c \
            README-windows.txt LICENSE; do
  [ -f "$root/$file" ] || fail "the package lacks $file"
done

# Stripped, with the debug information beside: the image has no DWARF and
# names its .debug file, which has the DWARF of the library's own sources.
for program in discrobot.dll discrobot.exe; do
  sections=$("$objdump" -h "$root/bin/$program")
  if grep -q '\.debug_' <<<"$sections"; then fail "bin/$program is not stripped"; fi
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "bin/$program names no debug file"
  [ -f "$root/bin/$program.debug" ] || fail "the package lacks bin/$program.debug"
  "$objdump" -h "$root/bin/$program.debug" | grep -q '\.debug_info' ||
    fail "bin/$program.debug holds no debug information"
  # objdump follows the link only to a file whose checksum matches.
  (cd "$root/bin" && "$objdump" --dwarf=links "$program" 2>&1) |
    grep -q "Found separate debug info file: $program.debug" ||
    fail "bin/$program does not lead to bin/$program.debug"
done
grep -qa 'setup\.cpp' "$root/bin/discrobot.dll.debug" ||
  fail "bin/discrobot.dll.debug lacks the library's own sources"

# The .def names what the DLL exports, as the headers declare it: on x86
# each name with the @N of __stdcall, from which MSVC's lib makes entries
# that find the plain name. Its entries are those of the MinGW import
# library, which the DLL's link has checked against the headers.
def_entries=$(sed -n 's/^  //p' "$root/lib/discrobot.def" | tr -d '\r' | sort)
case $arch in
  x64) imp_prefix=__imp_ entry='[A-Za-z_][A-Za-z0-9_]*' ;;
  x86) imp_prefix=__imp__ entry='[A-Za-z_][A-Za-z0-9_]*@[0-9]+' ;;
esac
if grep -qvxE "$entry" <<<"$def_entries"; then
  fail "lib/discrobot.def has entries that are not $arch's:"$'\n'"$(grep -vxE "$entry" <<<"$def_entries")"
fi
implib_entries=$("$nm" "$root/lib/libdiscrobot.dll.a" | sed -n "s/^[0-9a-f]* I $imp_prefix//p" | sort)
[ "$def_entries" = "$implib_entries" ] ||
  fail "lib/discrobot.def and lib/libdiscrobot.dll.a differ:"$'\n'"$(diff <(echo "$def_entries") <(echo "$implib_entries") || true)"
dll_names=$("$objdump" -p "$root/bin/discrobot.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
[ "$(sed 's/@.*//' <<<"$def_entries" | sort)" = "$dll_names" ] ||
  fail "lib/discrobot.def does not list the DLL's exports"

# The README's links, from the unpacked folder, as README-windows.txt has them.
flags=(-std=c99 -Wall -Wextra -Werror -I include)
cd "$root"
"$cc" "${flags[@]}" -o enum_robots.exe docs/examples/enum_robots.c \
  lib/libdiscrobot_sim.a lib/libdiscrobot.dll.a -static -lstdc++ -lpthread
"$cc" "${flags[@]}" -o enum_robots_by_name.exe docs/examples/enum_robots_by_name.c
# Windows finds the DLL beside the program.
cp bin/discrobot.dll .
run() {
  local output
  if ! output=$("$here/wine-run.sh" "$@" </dev/null 2>&1); then
    fail "$1 failed:"$'\n'"$output"
  fi
  echo "$output"
}
output=$(run enum_robots.exe)
echo "$output"
[[ $output == "2 robots"* ]] || fail "enum_robots.exe did not find the two simulated robots"
output=$(run enum_robots_by_name.exe)
echo "$output"
[[ $output == *" robots"* ]] || fail "enum_robots_by_name.exe did not enumerate"
[ -s discrobot.log ] || fail "enum_robots_by_name.exe left no log in discrobot.log"
output=$(cd bin && run discrobot.exe --version)
echo "$output"
[[ $output == *"discrobot $version"* ]] || fail "discrobot.exe --version says \"$output\""
echo "check_windows_package: $(basename "$zip") builds and runs its hosts"
