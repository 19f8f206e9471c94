#!/usr/bin/env bash
# Checks scripts/run-test.sh: a run whose only fault is LeakSanitizer's tracer crash is repeated;
# real failures, leak reports and sanitizer errors keep their exit code and are run once. The
# program finds no session bus, and a process it leaves running is killed and fails the run.
set -u
wrapper="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

# fake MODE: counts its runs in $dir/count, prints what MODE asks for and exits.
cat >"$dir/fake" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$DIR/count" 2>/dev/null || echo 0) + 1 )); echo "$n" >"$DIR/count"
echo "[  PASSED  ] 1 test."
case "$1" in
  tracer-once)   [ "$n" -eq 1 ] && { echo "Tracer caught signal 11: addr=0x1130" >&2; echo "==1==LeakSanitizer has encountered a fatal error." >&2; exit 1; } ;;
  tracer-always) echo "==1==LeakSanitizer has encountered a fatal error." >&2; exit 1 ;;
  leak)          echo "==1==ERROR: LeakSanitizer: detected memory leaks" >&2; echo "==1==LeakSanitizer has encountered a fatal error." >&2; exit 23 ;;
  fails)         exit 1 ;;
  # A window test prints its game child's output on stdout with its failure.
  child-tracer)  [ "$n" -eq 1 ] && { echo "game.out: ==7==LeakSanitizer has encountered a fatal error."; exit 1; } ;;
  child-leak)    echo "game.out: ==7==ERROR: LeakSanitizer: detected memory leaks"; echo "==7==LeakSanitizer has encountered a fatal error."; exit 1 ;;
  # A bus address that libdbus and GIO fail on at once, without starting a bus.
  no-bus)        [ "${DBUS_SESSION_BUS_ADDRESS-}" = disabled: ] || exit 3 ;;
  # Processes left running: one in the program's group, one in a session of its own.
  leaves)        sleep 300 & echo $! >>"$DIR/left"
                 setsid sh -c 'echo $$ >>"$0"; exec sleep 300' "$DIR/left" &
                 while [ "$(wc -l <"$DIR/left")" -lt 2 ]; do sleep 0.05; done ;;
esac
exit 0
FAKE
chmod +x "$dir/fake"

check() {  # mode, wanted exit code, wanted number of runs
  rm -f "$dir/count"
  DIR="$dir" "$wrapper" "$dir/fake" "$1" >"$dir/out" 2>"$dir/err"
  local rc=$? runs
  runs=$(cat "$dir/count")
  if [ "$rc" -ne "$2" ] || [ "$runs" -ne "$3" ]; then
    echo "FAIL $1: exit $rc after $runs runs, wanted exit $2 after $3 runs"; fail=1
  fi
  grep -q "PASSED" "$dir/out" || { echo "FAIL $1: the program's output was not passed on"; fail=1; }
}
check passes 0 1
check tracer-once 0 2
check tracer-always 1 3
check leak 23 1
check fails 1 1
check child-tracer 0 2
check child-leak 1 1
check no-bus 0 1
rm -f "$dir/left"
check leaves 1 1
grep -q "left these processes running" "$dir/err" || { echo "FAIL leaves: the processes left were not named"; fail=1; }
for pid in $(cat "$dir/left"); do
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)
  if [ -n "$state" ] && [ "$state" != Z ]; then
    echo "FAIL leaves: process $pid is still running"; fail=1; kill -KILL "$pid"
  fi
done
exit $fail
