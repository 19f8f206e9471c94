#!/usr/bin/env bash
# Installs what is missing, builds the release build and the sample game, and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVG_TESTS=OFF -DVG_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
exec "$BUILD/bin/velmor_g" "$@"
