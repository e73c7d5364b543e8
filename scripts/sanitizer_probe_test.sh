#!/usr/bin/env bash
# Checks that in a sanitized build a sanitizer's finding fails the program
# that made it: the sanitizer probe, built with the build's own flags and
# run with the run-time options every test gets, plants a fault of each
# kind the build's sanitizers find. Left to the sanitizers' defaults a
# signed overflow is reported and the program goes on to end with status 0.
#
# usage: sanitizer_probe_test.sh <sanitizer_probe> <sanitizers, e.g. address,undefined>
set -uo pipefail
probe=$1
IFS=, read -r -a sanitizers <<<"$2"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# expect_fatal <mode> <report> [variables...]: the planted fault stops the
# program with a failure and the sanitizer's report.
expect_fatal() {
  local mode=$1 report=$2 out status
  shift 2
  out=$(env "$@" "$probe" "$mode" 2>&1)
  status=$?
  if [[ $status == 0 || $out == *"carried on"* ]]; then
    fail "$mode${*:+ with $*}: the program carried on, exit $status: $out"
  elif [[ $out != *"$report"* ]]; then
    fail "$mode${*:+ with $*}: exit $status without the report '$report': $out"
  fi
}

out=$("$probe" none 2>&1) || fail "the probe fails with no fault planted: $out"
for sanitizer in "${sanitizers[@]}"; do
  case $sanitizer in
    undefined)
      expect_fatal overflow "signed integer overflow"
      # Fatal at compile time: a caller's options cannot make it recover.
      expect_fatal overflow "signed integer overflow" UBSAN_OPTIONS=halt_on_error=0
      ;;
    address)
      expect_fatal heap "heap-buffer-overflow"
      expect_fatal heap "heap-buffer-overflow" ASAN_OPTIONS=halt_on_error=0
      ;;
    thread) expect_fatal race "data race" ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures sanitizer checks failed"
  exit 1
fi
