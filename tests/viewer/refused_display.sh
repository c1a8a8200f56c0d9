#!/bin/sh
# Starts the viewer against a private X server that refuses it (the server wants a
# cookie the viewer is not given, as in another user's session) and checks that the
# viewer says so in its one line, without the X library's own complaint, and ends
# with status 2.
# Usage: refused_display.sh CHECK_EXIT_SH VIEWER
set -u
dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The display number is the server's choice; the cookie is added for it once known.
: >"$dir/auth"
Xvfb -displayfd 3 -auth "$dir/auth" -screen 0 640x480x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
server=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
display=$(head -n 1 "$dir/display")
[ -n "$display" ] || { echo "refused_display.sh: Xvfb gave no display number" >&2; exit 1; }
xauth -q -f "$dir/auth" add ":$display" . "$cookie"
DISPLAY=":$display" XAUTHORITY="$dir/none" GDK_BACKEND=x11 sh "$1" 2 \
  "pelmora: cannot open the display (DISPLAY=:$display); pelmora-run runs without a window" env -u WAYLAND_DISPLAY "$2"
