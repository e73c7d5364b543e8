#!/usr/bin/env bash
# Fails when a file includes a project header from a layer above its own, and
# when the simulator, a tool or the benchmarks include anything but the public
# headers and files of their own folder. The layer order is written down in
# docs/architecture.md; keep the two in step.
#
#   check_layers.sh [root]     root: the source tree (default: this checkout)
#
# Every violation is reported as "file:line: ..." so that an editor can jump
# to it.
set -euo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

# The library's layers, bottom up. A file may include its own layer and the
# ones below it. The command vocabulary is a leaf that every layer may use: it
# includes nothing of the library but the public headers.
declare -A rank=(
  [public]=0 [port]=1 [core]=2 [vocabulary]=3 [registry]=4
  [protocol]=5 [engine]=6 [settings]=7 [api]=8
)
library_modules=(port core registry protocol engine settings api)

# The command-line host's rooms under tools/, bottom up, held the same way:
# a room may include its own files and those of the rooms below it.
declare -A tool_rank=(
  [platform]=0 [words]=1 [term]=2 [world]=3 [host]=4 [commands]=5 [main]=6
)

is_library_module() {
  local m
  for m in "${library_modules[@]}"; do [[ $1 == "$m" ]] && return 0; done
  return 1
}

# Folds "a/./b/../c" into "a/c".
normalize() {
  local IFS=/ part
  local -a out=()
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) if ((${#out[@]})); then unset 'out[${#out[@]}-1]'; fi ;;
      *) out+=("$part") ;;
    esac
  done
  printf '%s' "${out[*]}"
}

# The place of a repository path: public, a library layer, tests:<module>,
# testing, sim, room:<name> (a room of the command-line host), tool:<name>,
# or nowhere.
place_of() {
  local path=$1
  case $path in
    include/discrobot/*) echo public; return ;;
    src/protocol/commands.*) echo vocabulary; return ;;
    src/testing/*) echo testing; return ;;
    src/sim/tests/*) echo tests:sim; return ;;
    src/port/os/tests/*) echo tests:os; return ;;
    src/sim/*) echo sim; return ;;
    tools/tests/*) echo "tool:tests"; return ;;
    tools/*/*)
      local rest=${path#tools/}
      local room=${rest%%/*}
      if [[ -n ${tool_rank[$room]+set} ]]; then echo "room:$room"; else echo "tool:$room"; fi
      return
      ;;
    bench/*) echo "tool:bench"; return ;;
  esac
  if [[ $path == src/*/* ]]; then
    local rest=${path#src/}
    local module=${rest%%/*}
    if is_library_module "$module"; then
      if [[ $rest == "$module"/tests/* ]]; then echo "tests:$module"; else echo "$module"; fi
      return
    fi
  fi
  echo nowhere
}

# Where an include of a project file leads: the repository path it names, or
# nothing when it is not a project header. Quoted includes are looked up
# beside the including file, then in include/, then in src/ (where a header
# the build generates may not exist yet, so a known folder name decides).
target_of() {
  local file=$1 delimiter=$2 name=$3
  local first=${name%%/*}
  if [[ $delimiter == '"' ]]; then
    local beside
    beside=$(normalize "${file%/*}/$name")
    if [[ -f $beside ]]; then echo "$beside"; return; fi
  fi
  if [[ $first == discrobot && $name == */* ]]; then echo "include/$name"; return; fi
  # The host's rooms include each other by room and name ("term/output.h"),
  # from tools/.
  if [[ $delimiter == '"' && $file == tools/* && -n ${tool_rank[$first]+set} ]]; then
    echo "tools/$(normalize "$name")"
    return
  fi
  if [[ $name == */* ]] && { is_library_module "$first" || [[ $first == testing || $first == sim ]]; }; then
    echo "src/$(normalize "$name")"
    return
  fi
  if [[ $delimiter == '"' ]]; then echo "?"; fi
}

# Whether a file at place `from` may include one at place `to`.
allowed() {
  local from=$1 to=$2
  case $from in
    sim) [[ $to == public || $to == sim ]] ;;
    tests:sim) [[ $to == public || $to == sim || $to == tests:sim ]] ;;
    tool:tests) [[ $to == public || $to == "$from" || $to == room:* ]] ;;
    room:*)
      [[ $to == public ]] ||
        { [[ $to == room:* ]] && ((tool_rank[${to#room:}] <= tool_rank[${from#room:}])); }
      ;;
    tool:*) [[ $to == public || $to == "$from" ]] ;;
    testing) [[ $to == testing || -n ${rank[$to]+set} ]] ;;
    tests:os) [[ $to == tests:os || $to == testing || -n ${rank[$to]+set} ]] ;;
    tests:*)
      local module=${from#tests:}
      [[ $to == "$from" || $to == testing || $to == vocabulary ]] ||
        { [[ -n ${rank[$to]+set} ]] && ((rank[$to] <= rank[$module])); }
      ;;
    public) [[ $to == public ]] ;;
    vocabulary) [[ $to == public || $to == vocabulary ]] ;;
    *) [[ $to == vocabulary ]] || { [[ -n ${rank[$to]+set} ]] && ((rank[$to] <= rank[$from])); } ;;
  esac
}

# What a place may include, for the messages.
may_include() {
  case $1 in
    public) echo "only public headers (discrobot/...)" ;;
    sim | tests:sim) echo "only public headers (discrobot/...) and the simulator's own files" ;;
    tool:tests) echo "only public headers (discrobot/...), files of its own folder and the host's rooms" ;;
    room:*) echo "only public headers (discrobot/...), its own room and the host's rooms below it" ;;
    tool:*) echo "only public headers (discrobot/...) and files of its own folder" ;;
    testing | tests:os) echo "public headers, the library's layers and the test kit" ;;
    vocabulary) echo "only public headers (discrobot/...) and the vocabulary itself" ;;
    tests:*) echo "its own layer and those below it, and the test kit (src/testing)" ;;
    *) echo "its own layer and those below it" ;;
  esac
}

describe() {
  case $1 in
    vocabulary) echo "the command vocabulary" ;;
    tests:os) echo "a test of the platform backends" ;;
    tests:*) echo "a test of ${1#tests:}" ;;
    tool:bench) echo "the benchmarks" ;;
    room:*) echo "the host's room ${1#room:}" ;;
    tool:*) echo "the tool ${1#tool:}" ;;
    nowhere) echo "a file in no layer" ;;
    *) echo "$1" ;;
  esac
}

errors=0
files=0
includes=0
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'

while IFS= read -r file; do
  files=$((files + 1))
  from=$(place_of "$file")
  if [[ $from == nowhere ]]; then
    echo "$file:1: the file lies in no layer; give its folder a place in docs/architecture.md and scripts/check_layers.sh"
    errors=$((errors + 1))
    continue
  fi
  line_number=0
  while IFS= read -r line || [[ -n $line ]]; do
    line_number=$((line_number + 1))
    [[ $line =~ $include_re ]] || continue
    delimiter=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
    target=$(target_of "$file" "$delimiter" "$name")
    [[ -z $target ]] && continue  # a system or third-party header
    includes=$((includes + 1))
    if [[ $target == "?" ]]; then
      echo "$file:$line_number: includes \"$name\", which is no project header this check can place"
      errors=$((errors + 1))
      continue
    fi
    to=$(place_of "$target")
    if ! allowed "$from" "$to"; then
      echo "$file:$line_number: $(describe "$from") includes $delimiter$name$([[ $delimiter == '"' ]] && echo '"' || echo '>') ($(describe "$to")); it may include $(may_include "$from")"
      errors=$((errors + 1))
    fi
  done <"$file"
done < <(find include src tools bench -type f \
  \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inc' \
  -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) 2>/dev/null | LC_ALL=C sort)

if ((errors > 0)); then
  echo "layer check: $errors problem(s); the layer order is in docs/architecture.md"
  exit 1
fi
echo "layer check: $files files, $includes project includes, all in order"
