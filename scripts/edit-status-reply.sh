#!/usr/bin/env bash
# Sets error flags in one status reply of a recording, so that its replay
# shows where the library's handling of that reply begins: the Nth whole
# status reply a job's worker thread read (a "get_printer_data" port line
# that succeeded with 90 bytes) gets FLAGS in its error-flags byte (69),
# and its checksum (byte 88, the sum of bytes 1 to 87) made right again, so
# that the library takes the reply as the robot's own. The edited recording
# goes to standard output; the file itself is left as it is.
#
# usage: edit-status-reply.sh RECORDING N FLAGS
#   N      the reply's number among the workers' status replies, from 1
#   FLAGS  the bits to set, 0 to 255, decimal or 0x hex (0x04: not picked)
set -euo pipefail
me=edit-status-reply
fail() { echo "$me: $*" >&2; exit "${status:-1}"; }

(($# == 3)) || status=2 fail "usage: $me RECORDING N FLAGS"
file=$1 n=$2 flags=$3
[[ $n =~ ^[1-9][0-9]{0,8}$ ]] || status=2 fail "N must be a whole number from 1, not \"$n\""
if [[ $flags =~ ^0[xX]([0-9a-fA-F]{1,2})$ ]]; then
  flags=$((16#${BASH_REMATCH[1]}))
elif [[ $flags =~ ^[0-9]{1,3}$ ]] && ((10#$flags <= 255)); then
  flags=$((10#$flags))
else
  status=2 fail "FLAGS must be a byte, 0 to 255 or 0x00 to 0xff, not \"$flags\""
fi
# A user's path: a regular file, never through a symbolic link (a FIFO
# would block the read).
[[ -f $file && ! -L $file ]] || fail "$file: not a regular file"
IFS= read -r -n 4096 first <"$file" || true
[[ $first == *'"kind":"head"'* ]] || fail "$file: not a recording (no head line)"

# The line numbers of the workers' whole status replies, found before
# anything is written, so that an N past the end writes nothing.
mapfile -t replies < <(grep -n -a '"thread":"worker ' -- "$file" | grep -a '"op":"get_printer_data"' |
  grep -a -E '"result":0[,}]' | grep -a -E '"data":"[0-9a-f]{180}"' | cut -d: -f1)
((n <= ${#replies[@]})) ||
  fail "$file holds ${#replies[@]} status replies of a worker thread, not $n"
at=${replies[n - 1]}

line=$(sed -n "${at}p" -- "$file")
[[ $line =~ \"data\":\"([0-9a-f]{180})\" ]]
old=${BASH_REMATCH[1]}
byte() { echo $((16#${new:$(($1 * 2)):2})); }
put() { new=${new:0:$(($1 * 2))}$(printf %02x "$2")${new:$(($1 * 2 + 2))}; }
new=$old
put 69 $(($(byte 69) | flags))
sum=0
for ((i = 1; i < 88; i++)); do sum=$((sum + $(byte $i))); done
put 88 $((sum % 256))

head -n $((at - 1)) -- "$file"
printf '%s\n' "${line/"\"data\":\"$old\""/"\"data\":\"$new\""}"
tail -n +$((at + 1)) -- "$file"
