#!/usr/bin/env bash
# Cross-builds discrobot.dll and discrobot.exe for x64 and x86 with the
# whole test suite, checks both export tables against the headers, and runs
# every test under Wine for both, against Wine's own spooler, registry and
# files.
#
# A green run means tests ran: ctest fails when it finds no test, each test
# program fails when it ran none, and a machine that cannot run 32-bit (or
# 64-bit) Windows programs fails here before the tests, never skips them.
#
# As scripts/test.sh, it clears GoogleTest's and CTest's selecting variables
# first, and each test has a time limit.
#
# Wine runs in the prefix WINEPREFIX names when the caller sets it
# (DISCROBOT_WINEPREFIX, if set, comes first), else in one of our own,
# build-wine/prefix. The tests add printers and registry keys there. A Wine
# server already up in the caller's prefix is left running at the end; one
# started here is ended.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."
source scripts/test-env.sh
discrobot_clear_test_selection
discrobot_clear_recording
bash scripts/build-windows.sh -DDISCROBOT_TESTS=ON

prefix=${DISCROBOT_WINDOWS_BUILD_PREFIX:-build-win}
headers=$(printf '%s|' "$PWD"/include/discrobot/*.h)
headers=${headers%|}
for arch in 64 32; do
  case $arch in
    64) triplet=x86_64-w64-mingw32 ;;
    32) triplet=i686-w64-mingw32 ;;
  esac
  cmake -DMODE=check "-DHEADERS=$headers" -DDLL="$prefix$arch/bin/discrobot.dll" \
    -DOBJDUMP="$triplet-objdump" -P cmake/WindowsExports.cmake
done

# Wine in the caller's prefix, or in one of our own, made once and kept in
# the build tree. Its server and services start here, before any test, so
# that no test waits for them and none holds a test's output open. Wine
# takes only an absolute prefix; a relative one is the caller's, from where
# the caller stands.
own_prefix=$PWD/build-wine/prefix
WINEPREFIX=${DISCROBOT_WINEPREFIX:-${WINEPREFIX:-$own_prefix}}
[[ $WINEPREFIX == /* ]] || WINEPREFIX=$caller_dir/$WINEPREFIX
export WINEPREFIX
echo "test-windows: Wine in $WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installers
export DISCROBOT_NOTICE=stderr            # nobody answers a message box, bar its own test
unset WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# A virtual display of our own, on which the operator notice's message box
# is shown and answered by its test.
xvfb_pid=
ours_to_end=no
trap '[ "$ours_to_end" = no ] || wineserver -k 2>/dev/null || true
      [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
for display in $(seq 90 120); do
  [ -e "/tmp/.X$display-lock" ] && continue
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Up once its socket is there; gone if another server took the number.
  for _ in $(seq 50); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    [ -e "/tmp/.X11-unix/X$display" ] && break 2
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
if [ -z "$xvfb_pid" ]; then
  echo "test-windows: Xvfb could not start" >&2
  exit 1
fi
export DISPLAY=":$display" DISCROBOT_TEST_DESKTOP=1
# Persistent, so that it outlives each program. It says 2 when a server is
# up already: in our own prefix an earlier run's, ended with ours; in the
# caller's, theirs to keep.
if [ "$WINEPREFIX" = "$own_prefix" ]; then
  ours_to_end=yes
  wineserver -p 2>/dev/null || true
elif wineserver -p 2>/dev/null; then
  ours_to_end=yes
fi
if ! wineboot -u </dev/null >/dev/null 2>&1; then
  echo "test-windows: Wine could not prepare $WINEPREFIX" >&2
  exit 1
fi

launcher=$PWD/scripts/wine-run.sh
for arch in 64 32; do
  dir=$prefix$arch
  # The loader host proves that this machine runs programs of this width
  # and that they load the DLL.
  if ! output=$(cd "$dir/bin" && "$launcher" dll_host.exe discrobot.dll ../src/discrobot_exports.txt </dev/null 2>&1) ||
      [[ $output != *"$arch-bit"* ]]; then
    echo "test-windows: this machine cannot run $arch-bit Windows programs under Wine:" >&2
    echo "$output" >&2
    exit 1
  fi
  echo "$output"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 600 -j "$(nproc)" </dev/null
done

# Recordings made under Wine replay here, through this machine's build of
# the same library: the C host's, recorded through DISCROBOT_RECORD alone
# (its test above made it, in the DLL), and a publishing run of the Windows
# program's own, recorded with --record.
linux_build=${DISCROBOT_BUILD_DIR:-build}
[ -x "$linux_build/tools/discrobot" ] || bash scripts/build.sh >/dev/null
for arch in 64 32; do
  dir=$prefix$arch
  rm -f "$dir/bin/wine-publish.jsonl" "$dir/bin/wine-publish.state"
  (cd "$dir/bin" && "$launcher" discrobot.exe --sim --speed 0 --sim-state wine-publish.state --sim-reset \
    --record wine-publish.jsonl publish --discs 3 </dev/null >/dev/null)
  for recording in "$dir/src/c_host_recording.jsonl" "$dir/bin/wine-publish.jsonl"; do
    if ! replayed=$("$linux_build/tools/discrobot" replay "$recording" 2>&1); then
      echo "test-windows: $recording, made under Wine ($arch-bit), does not replay here:" >&2
      echo "$replayed" >&2
      exit 1
    fi
    echo "test-windows: $arch-bit $(basename "$recording"): $replayed"
  done
done
