#!/usr/bin/env bash
# Installs every Debian package the build, the game and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdg-user-dirs xdotool
  # the random player's keys and clicks (XTest)
  libxtst-dev
  # settings store (GLib key files)
  libglib2.0-dev
  # window, GL and input
  libgtk-3-dev libx11-dev libxext-dev libwebkit2gtk-4.1-dev libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libgbm-dev
  libsdl2-dev
  # text and fonts
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho
  # scripts
  liblua5.1-0-dev libtolua++5.1-dev
  # files, sound, pictures, movies, network, crypto
  zlib1g-dev libogg-dev libvorbis-dev libmpg123-dev
  libpng-dev libjpeg-dev libstb-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libcurl4-openssl-dev libssl-dev
  # the network tests' own certificate for their https server
  openssl
  # the sample game's data, made at build time: luac5.1, pictures (Python), sounds and
  # voices (sox, espeak-ng, oggenc), the movie and the JPEG picture (ffmpeg)
  lua5.1 python3 sox espeak-ng vorbis-tools ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
