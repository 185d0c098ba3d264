#!/usr/bin/env bash
# The main job end to end with the real programs: detect the notes of a
# recording, print them as a table, edit them (every note +300 cents,
# NV_DEMO_CENTS to change it; NV_DEMO_EDIT=correct-pitch runs the pitch
# correction macro instead), render, detect the rendered audio and draw the
# pitch curve with the note blobs before and after (pitch.png). With no file
# given it makes its own example: a sung phrase with vibrato and glides.
# Every step is one `norvane-vantone` line a user can type.
# usage: bash scripts/demo.sh [audio file] [output folder]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

[ -n "${NV_DEMO_SKIP_SETUP:-}" ] || bash scripts/setup.sh

build=${NV_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target norvane-vantone > /dev/null
nv="$build/src/cli/norvane-vantone"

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

# A tree without the source and export commands yet takes the probe's road.
"$nv" commands > "$out/commands.txt"
if ! grep -q '^export.curves ' "$out/commands.txt"; then
  cmake --build "$build" --target note_demo > /dev/null
  "$build/bench/note_demo" "$input" "$out" --cents "${NV_DEMO_CENTS:-300}"
  /usr/bin/python3 bench/render/demo_picture.py "$out/pitch.txt" "$out/pitch.png"
  echo "wrote $out/original.wav, $out/edited.wav and $out/pitch.png (probe road)"
  exit 0
fi

# The demo's own projects from an earlier run: detect never replaces one.
project="$out/take.norvane-vantone"
rm -f "$project" "$out/edited.norvane-vantone"

"$nv" detect "$input" --project "$project" --export-curves "$out/curves.json" > "$out/detect.json"
"$nv" edit.read_notes --project "$project" > "$out/notes.json"
echo "notes of $input:"
jq -r '(["onset s", "length s", "name", "centre"] | @tsv),
       (.[] | select(.kind == "active")
            | [(.onset / 48000 * 1000 | round / 1000), ((.end - .start) / 48000 * 1000 | round / 1000),
               .name, (.centre_cents | round)] | @tsv)' "$out/notes.json"

"$nv" render --project "$project" --out "$out/original.wav" > /dev/null
if [ "${NV_DEMO_EDIT:-}" = correct-pitch ]; then
  "$nv" apply correct-pitch --project "$project" --intensity 100 --out "$out/edited.wav" > /dev/null
else
  "$nv" note.set_pitch --project "$project" --select all --offset_cents "${NV_DEMO_CENTS:-300}" > /dev/null
  "$nv" render --project "$project" --out "$out/edited.wav" > /dev/null
fi
"$nv" edit.read_notes --project "$project" > "$out/notes-edited.json"

# The rendered audio detected again: where its pitch really went.
"$nv" detect "$out/edited.wav" --project "$out/edited.norvane-vantone" \
  --export-curves "$out/curves-rendered.json" > /dev/null
/usr/bin/python3 bench/cli/demo_pitch_text.py "$out/curves.json" "$out/notes.json" \
  "$out/notes-edited.json" "$out/curves-rendered.json" 48000 > "$out/pitch.txt"
/usr/bin/python3 bench/render/demo_picture.py "$out/pitch.txt" "$out/pitch.png"
echo "wrote $out/original.wav, $out/edited.wav, $out/pitch.png and the project $project"
