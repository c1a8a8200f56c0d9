#!/bin/sh
# Runs a command and checks that it ends with exactly the promised status and says
# why in exactly the one line given (nothing at all for ''), with nothing on standard
# output: the programs promise 2 for a bad argument and 1 for an output that cannot
# be written, and any other non-zero status would hide a crash.
# Run as: sh check_exit.sh STATUS 'LINE' COMMAND [ARGUMENT...]
set -u
expected_status=$1
expected_line=$2
shift 2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
status=$?
failed=0
if [ "$status" -ne "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
if [ -n "$expected_line" ]; then
  printf '%s\n' "$expected_line" | cmp -s - "$err"
else
  [ ! -s "$err" ]
fi || {
  echo "standard error, expected exactly: $expected_line"
  echo "got:"
  cat "$err"
  failed=1
}
if [ -s "$out" ]; then
  echo "standard output, expected nothing, got:"
  cat "$out"
  failed=1
fi
exit "$failed"
