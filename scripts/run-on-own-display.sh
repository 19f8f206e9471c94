#!/usr/bin/env bash
# Runs one test program (through run-test.sh) on a virtual X server of its own, whose screen is
# the first argument (WxH); the rest is the program and its arguments. The server picks its own
# display number (-displayfd), so that servers started at the same moment never take the same
# one, and it never resets: it would between two of a test's game processes when the last one
# has gone, and a game starting in that moment would find no display. The server ends with the
# test. Listing a program's tests needs no server.
set -u
screen=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
dir=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill -KILL "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 "${screen}x24" -noreset -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The server writes its display number once it takes clients; a loaded machine may be slow.
for _ in $(seq 1200); do
  grep -q . "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n 1 "$dir/display" 2>/dev/null)
if [ -z "$display" ]; then
  echo "run-on-own-display.sh: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
DISPLAY=":$display" "$here/run-test.sh" "$@"
