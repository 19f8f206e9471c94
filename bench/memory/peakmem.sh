#!/usr/bin/env bash
# What the game's memory costs a player: plays the sample game with the release build on a
# virtual X server (the launcher with its news page, its start button, then pages turned with
# Return), with the sound a player's machine gives it, and prints per play the game process's
# peak resident set (VmHWM) and the peak of its own memory (RssAnon + RssShmem: the heap, the
# driver's copies of textures, the memory shared with the X server; not the pages of program
# and library files, which the system shares and can drop and read again), sampled from /proc
# while it runs; then the median of the plays. The same figures are given for the game's
# process tree too: the processes it starts (the web and network processes of the launcher's
# news page) are summed with it at each sample, and the peak of those sums is the figure; the
# own memory of a tree is summed as proportional set size (Pss_Anon + Pss_Shmem of
# smaps_rollup), so a page that two of its processes share counts once in all. Run it before
# and after a change that may move what the game keeps in memory, and compare.
#
# With --passes N it plays a long session instead: the whole sample game N times in a row (to
# its ending, whose choice starts it again), and prints after each pass the game's own memory
# (RssAnon + RssShmem) beside the heap in use (the allocator's blocks in use), both read by the
# game in one moment; then how far the own memory moved from pass 10 to the last pass.
#
#   bench/memory/peakmem.sh [--exe PATH] [--pages N] [--runs R] [--size WxH] [--wrap CMD]
#                           [--passes N]
#     --exe    the executable (default build/release/test-bin/velmor_g_test, as ./run.sh builds it:
#              the game with the hooks that play it; velmor_g itself has none)
#     --pages  the Return presses after the start (default 16; the first skips the opening movie)
#     --runs   plays in a row; the figures of each are printed, then their medians (default 3)
#     --size   the game's screen size (default 1280x720)
#     --wrap   a command the game runs under (e.g. "heaptrack -o /tmp/hp"); the figures are then
#              the wrapper's, not the game's alone
#     --passes a long session of N passes through the whole game (one play; --pages and --runs
#              are not used)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/private-home.sh
source tools/lib/sound-driver.sh
exe=build/release/test-bin/velmor_g_test
pages=16
runs=3
size=1280x720
wrap=""
passes=0
while (($#)); do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --wrap) wrap=$2; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    -h | --help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "peakmem: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x $exe ]] || { echo "peakmem: no executable at $exe (build it with ./run.sh or cmake)" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "peakmem: xvfb-run is missing (package xvfb)" >&2; exit 2; }
((runs >= 1)) || { echo "peakmem: --runs must be 1 or more" >&2; exit 2; }
exe=$(realpath "$exe")
width=${size%x*}
height=${size#*x}
choose_sound_driver

# The process pid and every process below it, one a line.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q != root && (q in parent) && q > 1) q = parent[q]; if (q == root) print p } }'
}

play() {  # prints "VmHWM own-peak VmRSS-at-the-end tree-resident-peak tree-own-peak processes
         # started-resident-peak started-own-peak" in kB of one play, or fails
  local t plan log pid
  t=$(mktemp -d /tmp/peakmem.XXXXXX)
  make_private_home "$t" "$width" "$height"
  plan="1000:activate"
  for ((i = 0; i < pages; ++i)); do plan+=",0:await,100:press=Return"; done
  # The last page settles a second, then the game quits as the player's close box would.
  plan+=",0:await,1000:frames,0:quit"
  (cd "$(dirname "$exe")" &&
    env HOME="$t/home" XDG_CONFIG_HOME="$t/config" TMPDIR="$t" NO_AT_BRIDGE=1 "${sound_env[@]}" \
      VG_TEST_LAUNCHER=start VG_TEST_ACTIONS="$plan" \
      timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
      sh -c 'echo $$ > "$1"; shift; exec "$@"' sh "$t/pid" $wrap "$exe" >"$t/out.log" 2>&1) &
  local runner=$!
  for ((i = 0; i < 600; ++i)); do [[ -s $t/pid ]] && break; sleep 0.1; done
  pid=$(cat "$t/pid" 2>/dev/null || true)
  # VmHWM only grows: the last reading before the process ends is its peak. The game's own
  # memory is sampled, its peak the largest sample. The resident set at the last reading
  # shows what the play keeps to its end.
  # The tree's figures are sums over its processes at one sample (each process's own peak
  # comes at its own time, so their VmHWM would not add up); a process that ends between the
  # listing and the reading is left out of that sample. Every figure of a sample, the game's
  # and the others', comes from the same reading of each process's files.
  local hwm=0 own=0 last=0 treeRss=0 treeOwn=0 procs=0 startedRss=0 startedOwn=0 sample
  local h r o gp sr so sn
  while [[ -n $pid && -d /proc/$pid ]]; do
    sample=$(for p in $(tree "$pid"); do
      echo "@ $p"
      cat "/proc/$p/status" "/proc/$p/smaps_rollup" 2>/dev/null || true
    done | awk -v root="$pid" '
      /^@ / { p = $2; next }
      /^VmHWM:/ { hwm[p] = $2 } /^VmRSS:/ { rss[p] = $2 }
      /^(RssAnon|RssShmem):/ { mine[p] += $2 } /^(Pss_Anon|Pss_Shmem):/ { pss[p] += $2 }
      END {
        if (!(root in rss)) exit 1
        for (q in rss) if (q != root) { orss += rss[q]; opss += pss[q]; ++n }
        printf "%d %d %d %d %d %d %d", hwm[root], rss[root], mine[root], pss[root], orss, opss, n
      }') || break
    read -r h r o gp sr so sn <<<"$sample"
    hwm=$h last=$r
    ((o > own)) && own=$o
    ((r + sr > treeRss)) && treeRss=$((r + sr))
    ((gp + so > treeOwn)) && treeOwn=$((gp + so))
    ((sn + 1 > procs)) && procs=$((sn + 1))
    ((sr > startedRss)) && startedRss=$sr
    ((so > startedOwn)) && startedOwn=$so
    sleep 0.05
  done
  wait "$runner" || true
  log="$t/home/Documents/QuorvaneWorks/velmor_g_trial/velmor_g.log"
  if [[ ! -f $log ]] || ! grep -aq 'test: frames' "$log"; then
    echo "peakmem: the game did not reach its last page; its output is in $t" >&2
    return 1
  fi
  echo "$hwm $own $last $treeRss $treeOwn $procs $startedRss $startedOwn"
  [[ -n ${PEAKMEM_KEEP:-} ]] && echo "peakmem: kept $t" >&2 || rm -rf "$t"
}

# A long session: $passes passes through the whole game, the game's own memory and its heap in
# use logged by the game after each.
long_session() {
  local t plan log runner
  t=$(mktemp -d /tmp/peakmem.XXXXXX)
  make_private_home "$t" "$width" "$height"
  # The first pass plays the whole game as the end-to-end test does, to the ending's choice.
  plan="1000:activate"
  local keys key
  for keys in "${first_pass[@]}"; do
    plan+=",0:await"
    for key in $keys; do
      [[ $key == @* ]] && plan+=",0:${key#@}" || plan+=",100:press=$key"
    done
  done
  # Each pass ends at the ending's choice, where the heap is logged; "again" starts the next.
  plan+=",0:await,0:heap"
  for ((p = 1; p < passes; ++p)); do
    for keys in "${again_pass[@]}"; do
      plan+=",0:await"
      for key in $keys; do plan+=",100:press=$key"; done
    done
    plan+=",0:await,0:heap"
  done
  plan+=",0:quit"
  (cd "$(dirname "$exe")" &&
    env HOME="$t/home" XDG_CONFIG_HOME="$t/config" TMPDIR="$t" NO_AT_BRIDGE=1 "${sound_env[@]}" \
      VG_TEST_LAUNCHER=start VG_TEST_ACTIONS="$plan" \
      timeout $((600 + passes * 120)) xvfb-run -a -s "-screen 0 1920x1080x24" $wrap "$exe" >"$t/out.log" 2>&1) || true
  log="$t/home/Documents/QuorvaneWorks/velmor_g_trial/velmor_g.log"
  local lines
  lines=$(grep -a 'test: heap' "$log" 2>/dev/null | tr -d '\r' || true)
  if (($(printf '%s' "$lines" | grep -c 'test: heap' || true) < passes)); then
    echo "peakmem: the game did not finish its $passes passes; its output is in $t" >&2
    return 1
  fi
  printf '%s\n' "$lines" | awk -v passes="$passes" '
    { ++n; match($0, /heap [0-9.]+/); heap = substr($0, RSTART + 5, RLENGTH - 5)
      match($0, /own memory [0-9.]+/); own[n] = substr($0, RSTART + 11, RLENGTH - 11)
      printf "pass %2d: own memory %6.1f MB, heap in use %5.1f MB\n", n, own[n], heap }
    END { ref = (n >= 10) ? 10 : 1
          printf "own memory after pass %d: %.1f MB, after pass %d: %.1f MB (%+.1f MB)\n", ref, own[ref], n, own[n], own[n] - own[ref] }'
  [[ -n ${PEAKMEM_KEEP:-} ]] && echo "peakmem: kept $t" >&2 || rm -rf "$t"
}

mb() { echo "$1 / 1024" | bc -l; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The whole game to the ending's choice, as tests/e2e/SampleGameE2ETest.cpp plays it: each
# entry the keys of one wait for the player ("@name" runs the test action of that name): the
# opening movie, the pages with a voice heard again from the backlog, the system menu, a choice,
# a link, the save into the slot picked and the load list, the settings, the screen mode switched
# and back, the epilogue, the staff roll and the ending.
first_pass=("@skipmovie" Return "@silence Up" "Return @voice Escape" Return Escape Escape Return Return Return
  "Down Return" Return "Up Return" Return "Down Return" Return Return Return Return Return Escape
  "Return @dialog @expose @closedialog" Return Return Return Return Return)
# Then, pass after pass: the ending's "start again", its page, and the story again to the
# ending's choice; the save list offers the slot saved before, whose overwrite is declined.
again_pass=(Return Return Return Return Return Return
  Return "Down Return" Return "Up Return" Return "Down Return" Return Return
  Return Return Return Escape "Return @dialog @expose @closedialog" Return Return Return Return Return)
if ((passes > 0)); then
  echo "peakmem: $exe at ${width}x${height}, a session of $passes passes, sound: $sound_name${wrap:+, under $wrap}"
  long_session
  exit
fi

echo "peakmem: $exe at ${width}x${height}, the launcher, start, $pages pages, sound: $sound_name${wrap:+, under $wrap}"
hwms=() owns=() treeRsss=() treeOwns=()
for ((r = 1; r <= runs; ++r)); do
  out=$(play) || exit 1
  read -r hwm own end treeRss treeOwn procs startedRss startedOwn <<<"$out"
  printf 'run %d: peak resident set (VmHWM) %.1f MB, game'\''s own memory at its peak (RssAnon + RssShmem) %.1f MB, at the end VmRSS %.1f MB\n' \
    "$r" "$(mb "$hwm")" "$(mb "$own")" "$(mb "$end")"
  printf 'run %d: the game with the processes it starts (up to %d): resident (VmRSS) %.1f MB, own memory (PSS) %.1f MB at their peaks; those it starts alone: %.1f MB, %.1f MB\n' \
    "$r" "$procs" "$(mb "$treeRss")" "$(mb "$treeOwn")" "$(mb "$startedRss")" "$(mb "$startedOwn")"
  hwms+=("$hwm") owns+=("$own") treeRsss+=("$treeRss") treeOwns+=("$treeOwn")
done
printf 'peak resident set of the game: %.1f MB (VmHWM, median of %d)\n' "$(mb "$(median "${hwms[@]}")")" "$runs"
printf 'peak of the game'\''s own memory: %.1f MB (RssAnon + RssShmem, median of %d)\n' "$(mb "$(median "${owns[@]}")")" "$runs"
printf 'peak resident set of the game'\''s process tree: %.1f MB (VmRSS summed at each sample, median of %d)\n' \
  "$(mb "$(median "${treeRsss[@]}")")" "$runs"
printf 'peak of the process tree'\''s own memory: %.1f MB (Pss_Anon + Pss_Shmem summed at each sample, median of %d)\n' \
  "$(mb "$(median "${treeOwns[@]}")")" "$runs"
