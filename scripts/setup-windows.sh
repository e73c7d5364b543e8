#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need, from
# Debian's packages, when it is missing: the mingw-w64 -posix compilers for
# x64 and x86, GoogleTest's sources, and Wine for 64- and 32-bit programs
# (wine32 comes from the i386 architecture, which is added if need be), and
# a virtual X display for the message box.
# Safe to run again: it installs nothing that is there.
set -euo pipefail
bash "$(dirname "$0")/setup.sh"

packages=()
need() { # need <package> <test command...>
  local package=$1; shift
  if ! "$@" >/dev/null 2>&1; then packages+=("$package"); fi
}
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
need googletest test -e /usr/src/googletest/CMakeLists.txt
need wine command -v wine
need wine64 have_package wine64
need wine32:i386 have_package wine32:i386
need xvfb command -v Xvfb

if [ ${#packages[@]} -gt 0 ]; then
  echo "setup-windows: installing ${packages[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  # env, not export: sudo would drop an exported variable.
  apt=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -qq)
  # apt and dpkg report every package they unpack, even with -qq: their
  # words are shown only when they fail.
  if ! log=$("${apt[@]}" update 2>&1 &&
             "${apt[@]}" install -y --no-install-recommends "${packages[@]}" 2>&1); then
    echo "$log" >&2
    echo "setup-windows: could not install ${packages[*]}" >&2
    exit 1
  fi
fi
