#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need, from
# Debian's packages, when it is missing: the mingw-w64 -posix compilers for
# x64 and x86, GoogleTest's sources, and Wine for 64- and 32-bit programs
# (wine32 comes from the i386 architecture, which is added if need be), and
# a virtual X display for the message box; zip and unzip for the package
# (scripts/package-windows.sh) and its check.
# Safe to run again: it installs nothing that is there.
set -euo pipefail
bash "$(dirname "$0")/setup.sh"

source "$(dirname "$0")/packages.sh"

need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
need googletest test -e /usr/src/googletest/CMakeLists.txt
need wine command -v wine
need wine64 have_package wine64
need wine32:i386 have_package wine32:i386
need xvfb command -v Xvfb
need zip command -v zip
need unzip command -v unzip

install_needed setup-windows
