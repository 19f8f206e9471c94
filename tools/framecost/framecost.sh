#!/usr/bin/env bash
# What a frame costs: plays the sample game with the release build on a virtual X server
# and, on a still page, on a page where one layer moves and during the opening movie, prints
# the frames per second (frame steps, frames drawn, copies to the window), the CPU seconds per
# second of the whole process (every thread: the driver's too) and the textures and surfaces
# read back from the GPU: their count over the span and per frame drawn (the window's own copy
# of each frame shown is not among them). Run it before and after a change to the device or the
# frame step and compare the figures.
#
#   tools/framecost/framecost.sh [--exe PATH] [--seconds S] [--size WxH]
#     --exe      the executable (default build/release/test-bin/velmor_g_test, as ./run.sh builds it:
#                the game with the hooks that play it; velmor_g itself has none)
#     --seconds  how long each page is measured (default 10; the movie is measured for one
#                second, as it lasts two)
#     --size     the game's screen size (default 1280x720)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/lib/private-home.sh
source tools/lib/sound-driver.sh
exe=build/release/test-bin/velmor_g_test
seconds=10
size=1280x720
while (($#)); do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "framecost: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x $exe ]] || { echo "framecost: no executable at $exe (build it with ./run.sh or cmake)" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "framecost: xvfb-run is missing (package xvfb)" >&2; exit 2; }
exe=$(realpath "$exe")
width=${size%x*}
height=${size#*x}
choose_sound_driver

# The keys that lead from the start to each page, as the game's test plan names them; the
# game waits for the player before each key. The movie needs none: it plays after the start.
still_keys="Return"                                                  # the opening movie skipped: the first page
moving_keys="Return Return Return Return Return Return Down Return Return"  # the star that twinkles

# NAME KEYS ASK SETTLE_MS MEASURE_MS: prints one line of figures. ASK is what the game must be
# waiting for after the keys, as the await line shows it ("layers ... STAR ...", "awaited 4":
# a movie plays); for a movie the figures count only if it still played at the last count.
measure() {
  local name=$1 keys=$2 ask=$3 settle=$4 span=$5 t plan log last attempt
  for attempt in 1 2 3; do
    t=$(mktemp -d /tmp/framecost.XXXXXX)
    # No network question, and the screen size asked for, as the settings would keep them.
    make_private_home "$t" "$width" "$height"
    # The movie starts with the game: it is looked at as soon as it plays.
    [[ $name == movie ]] && plan="0:activate" || plan="1000:activate"
    for k in $keys; do plan+=",0:await,100:press=$k"; done
    plan+=",0:await,$settle:frames,$span:frames"
    [[ $name == movie ]] && plan+=",0:skipmovie,500:quit" || plan+=",0:quit"
    (cd "$(dirname "$exe")" &&
      env HOME="$t/home" XDG_CONFIG_HOME="$t/config" TMPDIR="$t" NO_AT_BRIDGE=1 "${sound_env[@]}" \
        VG_TEST_LAUNCHER=start VG_TEST_ACTIONS="$plan" \
        timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" >"$t/out.log" 2>&1) || true
    log="$t/home/Documents/QuorvaneWorks/velmor_g_trial/velmor_g.log"
    if [[ ! -f $log ]] || (($(grep -ac 'test: frames' "$log") < 2)); then
      echo "framecost: $name: the game did not reach its page; its output is in $t" >&2
      return 1
    fi
    # A loaded machine may let the opening movie end before the first key, which then turns a
    # page too many: the page measured must show what was asked for.
    last=$(grep -a 'test: awaited' "$log" | tail -n 1 | tr -d '\r')
    if [[ " $last " != *"$ask"* ]] || grep -aq 'test: the movie had ended' "$log"; then
      echo "framecost: $name: the keys led to another page (${last#*test: }); again" >&2
      rm -rf "$t"
      continue
    fi
    grep -a 'test: frames' "$log" | tail -n 2 | tr -d '\r' | awk -v name="$name" '
      { for (i = 1; i <= NF; ++i) {
          if ($(i + 1) == "presented,") p[NR] = $i; if ($(i + 1) == "drawn,") d[NR] = $i
          if ($(i + 1) == "shown,") s[NR] = $i; if ($(i + 1) == "read-backs,") b[NR] = $i
          if ($i == "cpu") c[NR] = $(i + 1); if ($i == "clock") k[NR] = $(i + 1) } }
      END { dt = k[2] - k[1]; f = p[2] - p[1]; n = d[2] - d[1]; rb = b[2] - b[1]
            printf "%-7s %6.1f s  steps %7.1f/s  drawn %7.1f/s  shown %6.1f/s  cpu %5.3f s/s  read-backs %d, %4.2f/frame drawn\n",
                   name, dt, f / dt, n / dt, (s[2] - s[1]) / dt, (c[2] - c[1]) / dt, rb, n ? rb / n : 0 }'
    rm -rf "$t"
    return 0
  done
  echo "framecost: $name: the keys never led to the page" >&2
  return 1
}

echo "framecost: $exe at ${width}x${height}, $seconds s a page, sound: $sound_name"
measure still "$still_keys" "layers" 2000 $((seconds * 1000))
measure moving "$moving_keys" " STAR " 2000 $((seconds * 1000))
# The movie: from a tenth of a second after it is first looked at, for one second of its two.
measure movie "" "awaited 4," 100 1000
