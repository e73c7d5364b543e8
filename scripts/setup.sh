#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when
# it is missing. Safe to run again: it installs nothing that is there.
set -euo pipefail

source "$(dirname "$0")/packages.sh"

need cmake command -v cmake
need ninja-build command -v ninja
need g++ command -v g++
need gcc command -v gcc
need binutils command -v nm
need libgtest-dev have_header gtest/gtest.h
need libgmock-dev have_header gmock/gmock.h
need nlohmann-json3-dev have_header nlohmann/json.hpp
need libbenchmark-dev have_header benchmark/benchmark.h
need libcli11-dev have_header CLI/CLI.hpp
need pkg-config command -v pkg-config
need jq command -v jq # the check of every test's settings reads ctest's JSON
# Clang only for a Clang build: CC or CXX names it. Its sanitizer runtimes
# and libFuzzer (for scripts/fuzz.sh) are a package of their own, which
# clang only recommends.
sanitizer_runtimes() { # sanitizer_runtimes <clang>
  local dir
  dir=$("$1" -print-resource-dir 2>/dev/null) || return 1
  compgen -G "$dir/lib/linux/libclang_rt.asan-*.a" >/dev/null &&
    compgen -G "$dir/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null
}
for compiler in "${CC:-}" "${CXX:-}"; do
  case $compiler in
    *clang*)
      need clang command -v "$compiler"
      need libclang-rt-dev sanitizer_runtimes "$compiler"
      ;;
  esac
done

install_needed setup
