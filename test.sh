#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UBSan) and runs every
# test: unit tests, headless GL tests on EGL and window tests under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

BUILD=build/test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVG_SANITIZE=ON -DVG_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# No accessibility bus under the virtual X server: GTK would only start threads that wait for it.
export NO_AT_BRIDGE=1
jobs=$(nproc)
# Every test keeps its files below folders that code page 932 cannot spell, as a player's
# home folder may be named: the system's folders must be used byte for byte.
export VG_TEST_TMP="$PWD/$BUILD/test-tmp/zoë/문서"

# The modules as players get them: the sanitizer build links WebKit and FFmpeg at its start (see
# vg_load_modules_libraries_at_start), so there the modules never bring their libraries in with
# dlopen. The rows about the modules (the launcher and the movies with and without theirs, of
# another build, with their library missing; what the program exports) run again against a
# release build, of which only what those rows need is built.
PLAYERS=build/players
cmake -S . -B "$PLAYERS" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVG_BENCH=OFF >/dev/null
cmake --build "$PLAYERS" -j "$(nproc)" --target app_startup_window_tests
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  "$PLAYERS/tests/app/app_startup_window_tests" \
  --gtest_filter='*WithAndWithoutTheirModules*:*TheGameFolderHolds*:*TheShippedProgramLinkedEitherWay*'

# The random player: the players' build of the game with its sample game, played for a short
# while by random keys, clicks and closes on an X server of its own, what must always hold
# checked as it plays. A failing run prints its seed (--seed replays it) and the folder with the
# input sent, the last screenshots and the game's log; `random_player --seconds 600` plays ten
# minutes, where the game's loop may be held 100 ms at most when a ping comes. Here, on a machine
# also building and with two processors, the game, its software renderer and the X server share
# them: the time they wait for one is taken off, yet what they wait on inside the renderer is
# not, so this short run holds the loop to a second and still fails one that is held longer or
# never answers.
cmake --build "$PLAYERS" -j "$(nproc)" --target velmor_g sample_game
"$BUILD/tests/random/random_player" --exe "$PLAYERS/bin/velmor_g" --seconds 75 --ping-bound 1000

# Window tests need an X display; everything runs under one virtual server, which never resets
# (a reset when its last client has gone turns away a window that opens in that moment).
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --timeout 600
