#!/usr/bin/env bash
# Runs one test program of the sanitizer build (CTest puts this in front of each test).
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
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -ne 0 ] && [ "$attempt" -lt 3 ] &&
     grep -q "LeakSanitizer has encountered a fatal error" "$out" "$err" &&
     ! grep -qE "ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:" "$out" "$err"; then
    echo "run-test.sh: LeakSanitizer's tracer crashed at exit (run $attempt); running again" >&2
    attempt=$((attempt + 1))
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}redzone=$((16 << (attempt - 1)))"
    continue
  fi
  cat "$out"
  cat "$err" >&2
  exit "$rc"
done
