#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with Clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each for SECONDS (default 30),
# as many side by side as there are cores to use.
# Fails on any finding: a crash, a sanitizer report, a hang or a leak; its
# input is kept in the target's run folder, which the line of the failure
# names.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    (all targets when none is named)
# The build goes to build-fuzz/ (or $DISCROBOT_FUZZ_BUILD_DIR), each target's
# run to <build>/runs/<target>/: the inputs it found worth keeping (corpus/,
# used again by the next run) and any input that failed. The seed corpora
# of fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not \"$seconds\"" >&2
  exit 2
fi

export CC=clang CXX=clang++
bash scripts/setup.sh
build_dir=${DISCROBOT_FUZZ_BUILD_DIR:-build-fuzz}
# Only the library's objects, the simulator and the targets: no tests, no
# benchmarks. Line tables are enough for the sanitizers' reports.
cmake -S . -B "$build_dir" -G Ninja -DDISCROBOT_FUZZ=ON -DDISCROBOT_TESTS=OFF \
  -DDISCROBOT_BENCH=OFF -DDISCROBOT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build "$build_dir" --target fuzz_targets

list=$build_dir/fuzz/targets.txt
declare -A wanted=()
for name in "$@"; do wanted[$name]=1; done
for name in "$@"; do
  if ! cut -d'|' -f1 "$list" | grep -qxF -- "$name"; then
    echo "fuzz.sh: no fuzz target \"$name\" (there are: $(cut -d'|' -f1 "$list" | tr '\n' ' '))" >&2
    exit 2
  fi
done

# Every report ends the input with a stack; a leak is a finding too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets run side by side, as many at once as this process may use
# cores (nproc honours the CPU affinity): each still has a core for its
# SECONDS, and two cores finish the list in half the time.
slots=$(nproc)
names=()
fuzz_one() {
  local name=$1 program=$2 corpus=$3 dict=$4 max_len=$5
  local run=$build_dir/runs/$name
  mkdir -p "$run/corpus"
  rm -f "$run/result"
  local options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
                 -max_len="${max_len:-4096}" -artifact_prefix="$run/")
  [ -n "$dict" ] && options+=(-dict="$dict")
  # The found inputs first: libFuzzer adds new ones to the first folder.
  if "$program" "${options[@]}" "$run/corpus" "$corpus" >"$run/last.log" 2>&1; then
    echo ok >"$run/result"
  else
    echo found >"$run/result"
  fi
}
while IFS='|' read -r name program corpus dict max_len; do
  [ -n "$name" ] || continue
  if [ ${#wanted[@]} -gt 0 ] && [ -z "${wanted[$name]:-}" ]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  echo "fuzz.sh: $name for ${seconds} s"
  names+=("$name")
  fuzz_one "$name" "$program" "$corpus" "$dict" "$max_len" &
done <"$list"
wait

failed=()
summary=()
for name in "${names[@]}"; do
  run=$build_dir/runs/$name
  log=$run/last.log
  if [ "$(cat "$run/result" 2>/dev/null)" = ok ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary+=("$name: ${runs:-?} inputs, ${rate:-?} a second, nothing found")
  else
    # The report: from the sanitizer's or libFuzzer's first line on.
    echo "fuzz.sh: $name:" >&2
    sed -n '/^==[0-9]*==\|runtime error\|fuzz finding\|ERROR: libFuzzer/,$p' "$log" | head -80 >&2
    input=$(ls -t "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-* 2>/dev/null | head -1 || true)
    summary+=("$name: FOUND something; input ${input:-(none written)}, log $log")
    failed+=("$name")
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]}; replay one with: <program> <input>" >&2
  exit 1
fi
