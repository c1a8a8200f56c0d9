#!/bin/sh
# Builds the Box2D comparison scene of ../shared/bench/box2d (Debian: libbox2d-dev),
# with one option more than its own build gives: --ball-radius R, the scattered balls'
# radius (as pelmora-run --ball-radius R), for the crowd of equal balls. The source is
# taken as it is and the option added to a copy; prints the binary's path.
#   bench/build_box2d_scene.sh [OUT]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
source="$here/../../shared/bench/box2d/scene.cpp"
[ -f "$source" ] || { echo "build_box2d_scene: no $source" >&2; exit 2; }
out="${1:-${TMPDIR:-/tmp}/box2d-scene-radius}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$source" "$work/scene.cpp" <<'PY'
import sys
text = open(sys.argv[1]).read()
edits = [
    ("bool g_polyCapsule = false;", "float g_ballRadius = 0.0f;  // --ball-radius\nbool g_polyCapsule = false;"),
    ("const float r = balls[i % 6][0];", "const float r = g_ballRadius > 0.0f ? g_ballRadius : balls[i % 6][0];"),
    ('else if (!std::strcmp(argv[i], "--nosleep")) sleep = false;',
     'else if (!std::strcmp(argv[i], "--nosleep")) sleep = false;\n'
     '        else if (!std::strcmp(argv[i], "--ball-radius") && i + 1 < argc) g_ballRadius = (float)std::atof(argv[++i]);'),
]
for old, new in edits:
    if text.count(old) != 1:
        sys.exit(f"build_box2d_scene: the scene's source has changed: no single {old!r}")
    text = text.replace(old, new)
open(sys.argv[2], "w").write(text)
PY
g++ -O2 -std=c++17 -o "$out" "$work/scene.cpp" $(pkg-config --cflags --libs box2d)
echo "$out"
