#!/bin/sh
# The hello examples build one world, in C++ and in Python: after the same steps both
# print the same digest, and the Python one goes on to an episode of its scene.
# Usage: check_hello.sh PELMORA_HELLO PYTHON HELLO_PY
cpp_out=$("$1") || { echo "the C++ example failed"; exit 1; }
py_out=$("$2" "$3") || { echo "the Python example failed: $py_out"; exit 1; }
cpp=$(printf '%s\n' "$cpp_out" | sed -n 's/.*digest \([0-9a-f]*\)$/\1/p')
py=$(printf '%s\n' "$py_out" | sed -n '1s/.*digest \([0-9a-f]*\)$/\1/p')
if [ -z "$cpp" ] || [ "$cpp" != "$py" ]; then
  echo "C++ printed '$cpp_out'; Python printed '$py_out'"
  exit 1
fi
printf '%s\n' "$py_out" | sed -n '2p' | grep -q '^[0-9]* channels, 8 actions, ball 1.s radius 0\.[12][0-9]*, return ' ||
  { echo "the episode line is not as expected: $py_out"; exit 1; }
