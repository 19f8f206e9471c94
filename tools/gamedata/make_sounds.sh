#!/usr/bin/env bash
# Makes the sample game's sounds, voices, music, JPEG picture and movie at build time.
#   make_sounds.sh OUTPUT_FOLDER JPEG_SOURCE_PNG
# Sounds and voices are Ogg Vorbis (oggenc), music is two WAV parts (the intro "a" and the
# loop "b"), the movie a two-second AVI in "movie" (the folder beside the program where the
# movie command looks). Everything comes from sox, espeak-ng and ffmpeg.
set -euo pipefail
out=$1
jpeg_source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/sound" "$out/voice" "$out/music" "$out/movie" "$out/bmp/visual"

# User-interface sounds: decide, cancel, refused, pointing.
sox -n -r 22050 -c 1 -b 16 -e signed-integer "$tmp/se001.wav" synth 0.12 sine 880 fade 0 0.12 0.05
sox -n -r 22050 -c 1 -b 16 -e signed-integer "$tmp/se002.wav" synth 0.15 sine 660:330 fade 0 0.15 0.08
sox -n -r 22050 -c 1 -b 16 -e signed-integer "$tmp/se003.wav" synth 0.2 square 180 vol 0.4 fade 0 0.2 0.05
sox -n -r 22050 -c 1 -b 16 -e signed-integer "$tmp/se004.wav" synth 0.05 sine 1320 vol 0.6 fade 0 0.05 0.02
# A scene sound: a soft chime that the script loops and fades.
sox -n -r 22050 -c 1 -b 16 -e signed-integer "$tmp/chime.wav" synth 1.0 sine 523 sine 659 fade 0 1.0 0.6 vol 0.5
for f in se001 se002 se003 se004 chime; do oggenc -Q -q 2 -o "$out/sound/$f.ogg" "$tmp/$f.wav"; done

# Voices: Japanese speech synthesis, one line each. A voice's first two letters are its
# character's row on the voice page: 葵 "fa" (a woman), 蓮 "ma" (a man).
speak() {
  espeak-ng -v ja -s 150 -p "$2" -w "$tmp/$1.wav" "$3"
  oggenc -Q -q 2 -o "$out/voice/$1.ogg" "$tmp/$1.wav"
}
speak fa_0001 60 "おはよう。今日は早いね。"
speak fa_0002 60 "どっちにする？"
speak ma_0001 30 "外の空気を吸いに来たんだ。"
speak ma_0002 30 "じゃあ、また明日。"

# Music: an intro that plays once and a loop that repeats.
sox -n -r 22050 -c 2 -b 16 -e signed-integer "$out/music/bgm01a.wav" synth 2.0 pluck C4 pluck E4 pluck G4 vol 0.3 fade 0.2 2.0 0
sox -n -r 22050 -c 2 -b 16 -e signed-integer "$out/music/bgm01b.wav" synth 0.5 pluck C4 0.5 pluck G3 vol 0.3 repeat 3

# The JPEG background.
ffmpeg -loglevel error -y -i "$jpeg_source" -q:v 4 "$out/bmp/visual/bg02.jpg"

# The movie: two seconds of a moving test pattern with a tone.
ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=320x180:rate=15:duration=2" \
  -f lavfi -i "sine=frequency=440:duration=2:sample_rate=22050" \
  -c:v mpeg4 -q:v 5 -c:a pcm_s16le -shortest "$out/movie/opening.avi"
