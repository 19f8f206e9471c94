#!/usr/bin/env bash
# Runs one test program (CTest puts this in front of each test).
#
# No test uses a session bus: an address no library can reach makes libdbus and GIO fail at
# once, where without one they would start a bus by forking from the test's threads, a fork
# whose child can hang in the sanitizer's allocator before its exec.
#
# Nothing the test starts outlives it: every process started below carries this run's mark in
# VG_TEST_MARKS; what is left of them once the program has ended is killed, and the run fails,
# naming them.
#
# LeakSanitizer's stop-the-world tracer now and then crashes at exit while threads of system
# libraries (GTK, GLib, Mesa) are still running: "Tracer caught signal 11 ... LeakSanitizer has
# encountered a fatal error", in the test program or in a game binary that a window test starts
# and checks (the test prints the child's output with its failure, so the signature is looked
# for in both of the test's streams). That crash is no verdict on the test, so such a run is repeated, twice at most; a
# run with a real leak report or sanitizer error is never repeated, and a test that really fails
# fails again. One cause repeats itself in every run: a block of a library's thread-local
# storage that lands 16 bytes into a page makes the tracer misread its size. A repeat therefore
# lays the heap out differently (wider red zones), and the same block lands elsewhere.
set -u
export DBUS_SESSION_BUS_ADDRESS=disabled:
mark="run-$$-$RANDOM$RANDOM"
export VG_TEST_MARKS="${VG_TEST_MARKS:+$VG_TEST_MARKS }$mark"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# The live processes carrying this run's mark, as "pid name" (a zombie's environment is empty).
marked() {
  local f pid name
  for f in $(grep -lszE "^VG_TEST_MARKS=(.* )?$mark( .*)?\$" /proc/[0-9]*/environ); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    name=$(cut -d' ' -f2 "/proc/$pid/stat" 2>/dev/null) || continue
    echo "$pid $name"
  done
}

# Gives what the program started a moment to end by itself (a helper process notices its
# parent has gone), then kills what is left; false when something was left.
sweep() {
  local left i
  for i in $(seq 100); do
    left=$(marked)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "run-test.sh: the test left these processes running; killed:" >&2
  echo "$left" | sed 's/^/  /' >&2
  for i in $(seq 20); do
    echo "$left" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null; done
    sleep 0.1
    left=$(marked)
    [ -z "$left" ] && break
  done
  return 1
}

attempt=1
left=0
while :; do
  "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -ne 0 ] && [ "$attempt" -lt 3 ] &&
     grep -q "LeakSanitizer has encountered a fatal error" "$out" "$err" &&
     ! grep -qE "ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:" "$out" "$err"; then
    echo "run-test.sh: LeakSanitizer's tracer crashed at exit (run $attempt); running again" >&2
    sweep || left=1
    attempt=$((attempt + 1))
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}redzone=$((16 << (attempt - 1)))"
    continue
  fi
  cat "$out"
  cat "$err" >&2
  sweep || left=1
  if [ "$left" -ne 0 ] && [ "$rc" -eq 0 ]; then rc=1; fi
  exit "$rc"
done
