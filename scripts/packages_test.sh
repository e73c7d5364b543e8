#!/usr/bin/env bash
# Checks the set-up scripts' installer (scripts/packages.sh) against a
# stand-in apt-get: it waits while another package manager holds apt's
# lock, for a bounded time, and then gives up saying so; any other failure
# ends it at once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The stand-in plays one scripted answer per run from $scratch/plan, "ok",
# "locked" (the package lists' lock, as apt-get update reports it) or
# "broken", the last line again once the plan runs out; it notes each run's
# arguments in $scratch/runs.
mkdir "$scratch/bin"
cat >"$scratch/bin/apt-get" <<'STANDIN'
#!/usr/bin/env bash
dir=$(dirname "$0")/..
echo "$*" >>"$dir/runs"
n=$(wc -l <"$dir/runs")
answer=$(sed -n "${n}p" "$dir/plan")
[ -n "$answer" ] || answer=$(tail -1 "$dir/plan")
case $answer in
  locked)
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1234 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    exit 100 ;;
  broken) echo "E: Unable to locate package no-such-package" >&2; exit 100 ;;
esac
STANDIN
# Not root, the installer goes through sudo.
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/apt-get" "$scratch/bin/sudo"

failures=0
# Cases that end by themselves may wait long, so that a loaded machine
# cannot run their time out; the one that gives up waits a second.
# case # plan (answers separated by ;) # wait # exit status # runs # words expected
while IFS='#' read -r name plan wait want_status want_runs want_words; do
  [[ -z $name ]] && continue
  rm -f "$scratch/runs"
  tr ';' '\n' <<<"$plan" >"$scratch/plan"
  set +e
  words=$(PATH="$scratch/bin:$PATH" DISCROBOT_APT_GET="$scratch/bin/apt-get" \
          DISCROBOT_APT_LOCK_WAIT=$wait DISCROBOT_APT_LOCK_POLL=0.2 bash -c "
    source '$here/packages.sh'
    need some-package false
    install_needed setup" 2>&1)
  status=$?
  set -e
  runs=$(wc -l <"$scratch/runs")
  # "more": tried until the time was up, as often as it fitted.
  if [[ $want_runs == more ]] && ((runs >= 1)); then want_runs=$runs; fi
  if [[ $status != "$want_status" || $runs != "$want_runs" || $words != *"$want_words"* ]]; then
    echo "$name: exit $status after $runs runs, saying: $words"
    echo "  expected exit $want_status after $want_runs runs, saying '$want_words'"
    failures=$((failures + 1))
  fi
done <<'CASES'
lock free#ok#600#0#2#setup: installing some-package
lists locked twice, then free#locked;locked;ok#600#0#4#waiting for it (up to 600 s)
dpkg locked at the install, then free#ok;locked;ok#600#0#3#waiting for it
locked for good: gives up, bounded#locked#1#1#more#held apt's lock for all of 1 s; gave up
another failure: at once#broken#600#1#1#Unable to locate package no-such-package
CASES

# apt-get waits for dpkg's lock itself, for the time left.
rm -f "$scratch/runs"
echo ok >"$scratch/plan"
PATH="$scratch/bin:$PATH" DISCROBOT_APT_GET="$scratch/bin/apt-get" bash -c "
  source '$here/packages.sh'; need some-package false; install_needed setup" >/dev/null
if ! grep -qE -- '-o DPkg::Lock::Timeout=(300|299) install -y --no-install-recommends some-package' \
    "$scratch/runs"; then
  echo "the install does not ask apt-get to wait for dpkg's lock: $(cat "$scratch/runs")"
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures installer cases failed"
  exit 1
fi
