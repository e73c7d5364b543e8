#!/usr/bin/env bash
# Fails when a test of the build has no time limit, or, given the sanitizers'
# run-time options (ENVIRONMENT_MODIFICATION entries), a test that does not
# get each of them. Reads the tests as ctest sees them, GoogleTest's
# discovered cases included.
#
# usage: check_test_settings.sh <ctest> <build dir> [entry...]
set -euo pipefail
ctest=$1 build_dir=$2
shift 2
wanted=$(printf '%s\n' "$@" | jq -R 'select(length > 0)' | jq -s .)
json=$("$ctest" --show-only=json-v1 --test-dir "$build_dir")
count=$(jq '.tests | length' <<<"$json")
if [ "$count" -eq 0 ]; then
  echo "ctest lists no test in $build_dir"
  exit 1
fi
lacking=$(jq -r --argjson wanted "$wanted" '
  .tests[]
  | .name as $name
  | (reduce (.properties // [])[] as $p ({}; .[$p.name] = $p.value)) as $props
  | ($props.ENVIRONMENT_MODIFICATION // [] | if type == "array" then . else [.] end) as $given
  | ((if (($props.TIMEOUT // 0) | tonumber) > 0 then empty else "no time limit" end),
     (($wanted - $given)[] | "not given \(.)"))
  | "\($name): \(.)"' <<<"$json")
if [ -n "$lacking" ]; then
  echo "$lacking"
  echo "$(wc -l <<<"$lacking") shortcomings among $count tests (cmake/TestDefaults.cmake gives every test its settings)"
  exit 1
fi
echo "$count tests, each with a time limit${1:+ and the sanitizer options}"
