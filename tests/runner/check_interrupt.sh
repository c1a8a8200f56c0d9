#!/bin/sh
# Interrupts a long run that writes a trace, by SIGINT and then by SIGTERM, and checks
# that it ends as a killed process would (130, 143), says why, and leaves no file.
# Run as: sh check_interrupt.sh <pelmora-run> <scratch folder>
set -u
runner=$1
dir=$2
for case in INT:130 TERM:143; do
  signal=${case%%:*}
  expected=${case#*:}
  rm -rf "$dir"
  mkdir -p "$dir"
  # A background job starts with SIGINT ignored, which the runner respects; undo that.
  env --default-signal=INT "$runner" --steps 100000000 --trace "$dir/t.csv" --quiet \
    >/dev/null 2>"$dir.stderr" &
  pid=$!
  # The signal must come part-way: once the temporary file is there.
  tries=0
  while [ -z "$(ls -A "$dir")" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      kill -KILL "$pid"
      echo "SIG$signal: the run made no temporary file"
      exit 1
    fi
    sleep 0.1
  done
  sleep 0.5
  # A run that ignores the signal is killed after a while rather than waited for.
  (sleep 20 && kill -KILL "$pid") >/dev/null 2>&1 &
  watchdog=$!
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  kill "$watchdog" 2>/dev/null
  if [ "$status" -ne "$expected" ]; then
    echo "SIG$signal: exit status $status, expected $expected"
    exit 1
  fi
  if ! grep -q "^pelmora-run: interrupted" "$dir.stderr"; then
    echo "SIG$signal: no message on stderr:"
    cat "$dir.stderr"
    exit 1
  fi
  left=$(ls -A "$dir")
  if [ -n "$left" ]; then
    echo "SIG$signal: files left behind: $left"
    exit 1
  fi
done
rm -rf "$dir" "$dir.stderr"
