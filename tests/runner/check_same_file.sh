#!/bin/sh
# Two outputs that name one file, however they reach it, are refused before anything
# is written: status 2, one line naming both, and the folder exactly as it was (an
# earlier file byte for byte, no new file, no temporary one).
# Run as: sh check_same_file.sh <pelmora-run> <scratch folder>
set -u
runner=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
check_exit() { sh "$here/check_exit.sh" "$@"; }
clash="each output needs a file of its own"
failed=0
# case 'OPTIONS' 'THE LINE WITHOUT pelmora-run: '
case_of() {
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir" || exit 1
    printf 'step,time\nold\n' >old.csv
    ln -s old.csv link.csv
    ln old.csv hard.csv
    mkdir folder
    ln -s folder folder-link
    before=$(ls -lAiR --time-style=+ .; cat old.csv)
    # shellcheck disable=SC2086 # the options are split on purpose
    check_exit 2 "pelmora-run: $2" "$runner" --steps 5 --quiet $1 || exit 1
    after=$(ls -lAiR --time-style=+ .; cat old.csv)
    if [ "$before" != "$after" ]; then
      echo "the folder changed:"
      echo "$after"
      exit 1
    fi
  ) || {
    echo "  in case: $1"
    failed=1
  }
}
case_of "--trace old.csv --picture old.csv" "--trace 'old.csv' and --picture 'old.csv' are one file; $clash"
case_of "--trace old.csv --agent-trace ./old.csv" "--trace 'old.csv' and --agent-trace './old.csv' are one file; $clash"
case_of "--agent-trace link.csv --picture old.csv" "--agent-trace 'link.csv' and --picture 'old.csv' are one file; $clash"
case_of "--trace hard.csv --agent-trace old.csv" "--trace 'hard.csv' and --agent-trace 'old.csv' are one file; $clash"
case_of "--trace new.csv --picture folder/../new.csv" "--trace 'new.csv' and --picture 'folder/../new.csv' are one file; $clash"
case_of "--trace folder/new.csv --agent-trace folder-link/new.csv" \
  "--trace 'folder/new.csv' and --agent-trace 'folder-link/new.csv' are one file; $clash"
case_of "--policy old.csv --picture link.csv" \
  "--picture 'link.csv' is the file that --policy reads; an output needs a file of its own"
[ "$failed" -eq 0 ] && rm -rf "$dir"
exit "$failed"
