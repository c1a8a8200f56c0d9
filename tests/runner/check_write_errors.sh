#!/bin/sh
# A write that fails is reported with its real cause and status 1, whichever output
# it was, however many writes came before it; and a file name as long as the folder
# takes is written like any other. The full device is reached through links in the
# scratch folder, so that a runner that wrongly replaced them leaves /dev/full alone.
# Run as: sh check_write_errors.sh <pelmora-run> <scratch folder>
set -u
runner=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
check_exit() { sh "$here/check_exit.sh" "$@"; }
full="No space left on device"
failed=0
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir" || exit 1
for name in full.csv full.svg full.png; do ln -s /dev/full "$name"; done
before=$(ls -lA --time-style=+ .)

# case 'OPTIONS' 'THE LINE WITHOUT pelmora-run: '
case_of() {
  # shellcheck disable=SC2086 # the options are split on purpose
  if ! check_exit 1 "pelmora-run: $2" "$runner" --quiet $1; then
    echo "  in case: $1"
    failed=1
  fi
  if [ "$(ls -lA --time-style=+ .)" != "$before" ]; then
    echo "  the folder changed in case: $1"
    ls -lA .
    failed=1
  fi
}
# 500 steps of poses are far more than any buffer: the failure comes many writes early.
case_of "--steps 500 --trace full.csv" "writing 'full.csv' failed: $full"
case_of "--steps 500 --agent-trace full.csv" "writing 'full.csv' failed: $full"
case_of "--steps 1 --trace full.csv --agent-trace agent.csv" "writing 'full.csv' failed: $full"
case_of "--steps 5 --picture full.svg" "writing 'full.svg' failed: $full"
case_of "--steps 5 --picture full.png" "writing 'full.png' failed: $full"

# The summary and the usage text are output too.
for options in "--steps 1" "--help"; do
  # shellcheck disable=SC2086
  "$runner" $options >/dev/full 2>stderr.txt
  status=$?
  if [ "$status" -ne 1 ] || [ "$(cat stderr.txt)" != "pelmora-run: writing standard output failed: $full" ]; then
    echo "$options >/dev/full: status $status, expected 1, and:"
    cat stderr.txt
    failed=1
  fi
  rm -f stderr.txt
done

# The longest name the folder takes: the temporary name must fit beside it.
longest=$(getconf NAME_MAX .)
name=$(printf "%$((longest - 4))s" "" | tr ' ' n).csv
if ! "$runner" --steps 2 --trace "$name" --quiet >/dev/null; then
  echo "a name of $longest bytes was not written"
  failed=1
elif [ "$(head -n 1 "$name")" != "step,time,body,name,x,y,angle" ]; then
  echo "a name of $longest bytes holds no trace"
  failed=1
fi
rm -f "$name"
if [ "$(ls -lA --time-style=+ .)" != "$before" ]; then
  echo "files left beside the long name:"
  ls -lA .
  failed=1
fi
cd / && [ "$failed" -eq 0 ] && rm -rf "$dir"
exit "$failed"
