#!/usr/bin/env bash
# Checks scripts/run.sh in a scratch tree, with a build that stands in for
# scripts/build.sh and a program that stands in for discrobot:
#  - a build with nothing to do says nothing: neither ninja's "no work to
#    do" nor its look at the source folders reaches the user;
#  - a build that does work shows it, on standard error;
#  - the program gets the arguments as given, its standard output is its
#    own, and its exit status is run.sh's;
#  - a failing build stops run.sh with its status, before the program runs;
#  - the main job's run exiting 8 (its scenario's rejected disc) is run.sh's 0.
#
# usage: run_test.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/build/tools"
cp "$root/scripts/run.sh" "$scratch/scripts/run.sh"
cat >"$scratch/build/tools/discrobot" <<'EOF'
#!/usr/bin/env bash
echo "discrobot got: $*"
exit 3
EOF
chmod +x "$scratch/build/tools/discrobot"

# build <what it prints> <its status>: the stand-in for scripts/build.sh
# (ninja prints to standard output, cmake's own lines to standard error).
build() {
  printf '#!/usr/bin/env bash\nprintf %%b %q\nprintf %%b %q >&2\nexit %s\n' "$1" "${3:-}" "$2" \
    >"$scratch/scripts/build.sh"
}

# run <args...>: leaves status, out and err.
run() {
  out=$(cd "$scratch" && env -u DISCROBOT_BUILD_DIR bash scripts/run.sh "$@" 2>"$scratch/err")
  status=$?
  err=$(cat "$scratch/err")
}

build '[0/2] Re-checking globbed directories...\nninja: no work to do.\n' 0
run list --json
[[ $status == 3 ]] || fail "a build with nothing to do: exit $status, not the program's 3"
[[ $out == "discrobot got: list --json" ]] || fail "a build with nothing to do: standard output: $out"
[[ -z $err ]] || fail "a build with nothing to do said: $err"

build '[0/2] Re-checking globbed directories...\n[1/3] Building CXX object tools/x.o\n[3/3] Linking CXX executable tools/discrobot\n' 0
run "two words" --help
[[ $status == 3 && $out == "discrobot got: two words --help" ]] || fail "a build with work: exit $status, output: $out"
[[ $err == *"[1/3] Building CXX object tools/x.o"* && $err == *"Linking CXX executable"* ]] ||
  fail "a build with work did not show it: $err"
[[ $err != *"Re-checking globbed directories"* ]] || fail "a build with work showed its look at the folders: $err"

build 'FAILED: tools/x.o\nninja: build stopped: subcommand failed.\n' 1 'CMake Error: something\n'
run list
[[ $status == 1 ]] || fail "a failing build: exit $status, not the build's 1"
[[ -z $out ]] || fail "a failing build ran the program: $out"
[[ $err == *"FAILED: tools/x.o"* && $err == *"CMake Error: something"* ]] || fail "a failing build did not say why: $err"

# On a terminal (script(1) gives it one), the progress of a build that
# does work is one line redrawn in place, cleared before the program runs;
# a build with nothing to do says nothing there either.
if command -v script >/dev/null; then
  on_terminal() { (cd "$scratch" && env -u DISCROBOT_BUILD_DIR script -qec "bash scripts/run.sh $*" /dev/null); }
  build '[0/2] Re-checking globbed directories...\n[1/2] Building CXX object tools/x.o\n[2/2] Linking CXX executable tools/discrobot\n' 0
  shown=$(on_terminal list | tr -d '\n')
  [[ $shown == *$'\r\033[K[1/2] Building CXX object tools/x.o\r\033[K[2/2] Linking CXX executable tools/discrobot\r\033[K'* ]] ||
    fail "on a terminal the build's progress was not one line redrawn: $(printf %q "$shown")"
  [[ $shown == *"discrobot got: list"* && $shown != *"Re-checking"* ]] || fail "on a terminal: $(printf %q "$shown")"
  build '[0/2] Re-checking globbed directories...\nninja: no work to do.\n' 0
  shown=$(on_terminal list | tr -d '\r')
  [[ $shown == "discrobot got: list" ]] || fail "on a terminal a build with nothing to do said: $(printf %q "$shown")"
fi

# The main job (no arguments): the run's 8, a disc rejected as its scenario
# has it, is the main job done; any other status is the run's own.
for stand_in in 8 6; do
  printf '#!/usr/bin/env bash\necho "discrobot got: $*"\nexit %s\n' "$stand_in" >"$scratch/build/tools/discrobot"
  run
  want=$([[ $stand_in == 8 ]] && echo 0 || echo "$stand_in")
  [[ $status == "$want" ]] || fail "the main job's run exited $stand_in: run.sh exited $status, not $want"
  [[ $out == "discrobot got: --sim-state build/main-job.sim-state --sim-reset publish" ]] ||
    fail "the main job ran: $out"
  if [[ $stand_in == 8 ]]; then
    [[ $err == *"ended as its scenario has it"* ]] || fail "the main job's 8 was not said: $err"
  else
    [[ -z $err ]] || fail "a failed main job said: $err"
  fi
done

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "run.sh: quiet when there is nothing to build, the program's output and status its own"
