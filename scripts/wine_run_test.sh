#!/usr/bin/env bash
# Checks the Wine launcher against a stand-in Wine: a program Wine could not
# start is started again, whatever a program that ran did (its failure, its
# output, its exit status) stands at the first run, and one that ended
# before its tests had finished fails even with exit status 0.
set -euo pipefail
launcher="$(cd "$(dirname "$0")" && pwd)/wine-run.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The stand-in plays one scripted run per start, from $scratch/plan: each
# line "exit status|stdout|stderr"; it counts its starts in $scratch/starts.
cat >"$scratch/wine" <<'STANDIN'
#!/usr/bin/env bash
dir=$(dirname "$0")
n=$(( $(cat "$dir/starts" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$dir/starts"
IFS='|' read -r status out err < <(sed -n "${n}p" "$dir/plan")
# A GoogleTest program that ended in the middle leaves its marker file.
if [ "$out" = QUITS_MIDWAY ]; then
  marker=${TEST_PREMATURE_EXIT_FILE#Z:}
  echo "[ RUN      ] Suite.Quits" >"${marker//\\//}"
fi
[ -n "$out" ] && echo "$out"
[ -n "$err" ] && echo "$err" >&2
exit "${status:-0}"
STANDIN
chmod +x "$scratch/wine"

not_started='||Application could not be started, or no application associated with the specified file. ShellExecuteEx failed: Internal error.'
failures=0
# case | plan (runs separated by ;) | exit status | starts | stdout
while IFS='#' read -r name plan want_status want_starts want_out; do
  [[ -z $name ]] && continue
  rm -f "$scratch/starts"
  tr ';' '\n' <<<"${plan//NOT_STARTED/1$not_started}" >"$scratch/plan"
  set +e
  out=$(DISCROBOT_WINE="$scratch/wine" bash "$launcher" prog.exe 2>/dev/null)
  status=$?
  set -e
  starts=$(cat "$scratch/starts")
  if [[ $status != "$want_status" || $starts != "$want_starts" || $out != "$want_out" ]]; then
    echo "$name: exit $status after $starts starts, stdout '$out';" \
         "expected exit $want_status after $want_starts, stdout '$want_out'"
    failures=$((failures + 1))
  fi
done <<'CASES'
passes at once#0|[ PASSED ] 3 tests|#0#1#[ PASSED ] 3 tests
fails at once, not retried#1|[ FAILED ] 1 test|#1#1#[ FAILED ] 1 test
crashes, not retried#139||segmentation fault#139#1#
not started, then passes#NOT_STARTED;0|[ PASSED ] 3 tests|#0#2#[ PASSED ] 3 tests
not started, then fails#NOT_STARTED;1|[ FAILED ] 1 test|#1#2#[ FAILED ] 1 test
never started: three tries, then its failure#NOT_STARTED;NOT_STARTED;NOT_STARTED;0|never|#1#3#
not started, said on stdout#1|Application could not be started, or no application associated with the specified file.|ShellExecuteEx failed: Internal error.;0|ok|#0#2#ok
wrote output, so it ran: not retried#1|some output|ShellExecuteEx failed: Internal error.#1#1#some output
ended before its tests finished, status 0#0|QUITS_MIDWAY|#1#1#QUITS_MIDWAY
ended before its tests finished, failing#3|QUITS_MIDWAY|#3#1#QUITS_MIDWAY
CASES
if [ "$failures" -ne 0 ]; then
  echo "$failures launcher cases failed"
  exit 1
fi
