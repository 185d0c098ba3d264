#!/usr/bin/env bash
# The main job end to end: detect the notes of a recording, print them as a
# table, shift every note by +300 cents (NV_DEMO_CENTS to change it), render,
# write the original and the edited WAV and draw the pitch curve with the note
# blobs before and after (pitch.png). With no file given it makes its own
# example: a sung phrase with vibrato and glides.
# usage: bash scripts/demo.sh [audio file] [output folder]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

[ -n "${NV_DEMO_SKIP_SETUP:-}" ] || bash scripts/setup.sh

build=${NV_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target note_demo > /dev/null

out=${2:-demo-output}
mkdir -p "$out"
input=${1:-}
if [ -z "$input" ]; then
  input="$out/example.wav"
  # Debian's numpy and scipy are seen only by /usr/bin/python3.
  /usr/bin/python3 -c '
import sys
sys.path.insert(0, "bench/render")
import render_eval
from scipy.io import wavfile
x = render_eval.make_signals()["phrase_o"][0]
wavfile.write(sys.argv[1], render_eval.SR, (x * 32767).round().astype("int16"))
' "$input"
fi
"$build/bench/note_demo" "$input" "$out" --cents "${NV_DEMO_CENTS:-300}"
/usr/bin/python3 bench/render/demo_picture.py "$out/pitch.txt" "$out/pitch.png"
echo "wrote $out/original.wav, $out/edited.wav and $out/pitch.png"
