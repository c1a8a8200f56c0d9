#!/bin/sh
# Ends a long run that writes two traces by each signal that ends a program, and by a
# reader that goes away, and checks that it ends as a killed process would (128 plus
# the signal), says why in one line (a broken pipe quietly), removes its temporary
# files and leaves the earlier trace byte for byte as it was.
# Run as: sh check_interrupt.sh <pelmora-run> <scratch folder>
set -u
runner=$1
dir=$2
failed=0

# Fills the folder with an earlier trace and notes how it looks.
fresh() {
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'step,time\nold\n' >"$dir/t.csv"
  before=$(ls -lAi --time-style=+ "$dir"; cat "$dir/t.csv")
}

# The folder holds the earlier trace as it was and nothing else.
unchanged() {
  after=$(ls -lAi --time-style=+ "$dir"; cat "$dir/t.csv")
  if [ "$after" != "$before" ]; then
    echo "$1: the folder is not as it was:"
    ls -lA "$dir"
    failed=1
  fi
}

expect() {  # what, status, expected status, expected line ('' for none)
  if [ "$2" -ne "$3" ]; then
    echo "$1: exit status $2, expected $3"
    failed=1
  fi
  if [ -n "$4" ]; then
    printf '%s\n' "$4" | cmp -s - "$dir.stderr"
  else
    [ ! -s "$dir.stderr" ]
  fi || {
    echo "$1: standard error, expected exactly: $4"
    cat "$dir.stderr"
    failed=1
  }
}

for case in INT:130 TERM:143 HUP:129 QUIT:131; do
  signal=${case%%:*}
  fresh
  # A background job starts with SIGINT and SIGQUIT ignored, which the runner
  # respects; undo that.
  env --default-signal "$runner" --steps 100000000 --trace "$dir/t.csv" --agent-trace "$dir/a.csv" --quiet \
    >/dev/null 2>"$dir.stderr" &
  pid=$!
  # The signal must come part-way: once the temporary files are there.
  tries=0
  while [ "$(ls -A "$dir" | wc -l)" -lt 3 ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      kill -KILL "$pid"
      echo "SIG$signal: the run made no temporary files"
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
  expect "SIG$signal" "$status" "${case#*:}" "pelmora-run: interrupted by SIG$signal; no output written"
  unchanged "SIG$signal"
done

# A reader that stops reading standard output: SIGPIPE ends the run as it would have
# ended a program without a handler, quietly with 141; with SIGPIPE ignored the write
# fails instead, and that is an output that cannot be written.
for case in "default:141:" "ignore:1:pelmora-run: writing 'standard output' failed: Broken pipe"; do
  how=${case%%:*}
  rest=${case#*:}
  fresh
  # A run that goes on writing into the closed pipe is stopped after a while (124).
  (
    timeout 30 env --"$how"-signal=PIPE "$runner" --steps 100000000 --trace - --agent-trace "$dir/t.csv" --quiet 2>"$dir.stderr"
    echo $? >"$dir.status"
  ) | head -c 1000 >/dev/null
  expect "broken pipe, SIGPIPE $how" "$(cat "$dir.status")" "${rest%%:*}" "${rest#*:}"
  rm -f "$dir.status"
  unchanged "broken pipe, SIGPIPE $how"
done

[ "$failed" -eq 0 ] && rm -rf "$dir" "$dir.stderr"
exit "$failed"
