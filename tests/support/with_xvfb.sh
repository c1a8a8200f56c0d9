#!/usr/bin/env bash
# Runs a command against a private X server of its own, so that window tests need no
# display, never touch the user's screen, and can run side by side: Xvfb picks a free
# display number itself (-displayfd), with none of xvfb-run's guessing.
# Usage: with_xvfb.sh COMMAND [ARGS...]
set -u
out="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$out" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 200); do
  [ -s "$out" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
display="$(head -n 1 "$out")"
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb gave no display number" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
