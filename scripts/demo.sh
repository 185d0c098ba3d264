#!/usr/bin/env bash
# The main job end to end with the real programs: detect the notes of a
# recording, print them as a table, edit them (every note +300 cents,
# NV_DEMO_CENTS to change it; NV_DEMO_EDIT=correct-pitch runs the pitch
# correction macro instead), render, detect the rendered audio and draw the
# pitch curve with the note blobs before and after (pitch.png). With no file
# given it makes its own example: a sung phrase with vibrato and glides.
# Every step is one `norvane-vantone` line a user can type.
#
# usage: bash scripts/demo.sh [audio file] [output folder]
# The output goes to the folder given, else to a new folder under
# ${TMPDIR:-/tmp}, never into the source tree. The build (build/demo, or
# NV_DEMO_BUILD_DIR) runs NV_DEMO_JOBS parallel compiles: by default one per
# two cores and per 2 GB of memory, at most 8.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Paths the user typed are read from the folder the script was started in.
input=${1:-}
[ -z "$input" ] || input=$(realpath -- "$input")
if [ -n "${2:-}" ]; then
  mkdir -p -- "$2"
  out=$(realpath -- "$2")
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/norvane-vantone-demo.XXXXXX")
fi
cd "$here"

[ -n "${NV_DEMO_SKIP_SETUP:-}" ] || bash scripts/setup.sh

default_jobs() {
  local cores mem_gb jobs
  cores=$(nproc 2> /dev/null || echo 2)
  mem_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2> /dev/null || echo 4)
  jobs=$((cores / 2))
  # g++ on the command registry's units takes up to about 2 GB each.
  [ "$jobs" -le $((mem_gb / 2)) ] || jobs=$((mem_gb / 2))
  [ "$jobs" -le 8 ] || jobs=8
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}
jobs=${NV_DEMO_JOBS:-$(default_jobs)}
build=${NV_DEMO_BUILD_DIR:-build/demo}
case "$build" in /*) ;; *) build="$here/$build" ;; esac

# Ninja's own progress line ("[12/345] Building ..."), one line a step; the
# whole output in build.log, whose end is shown when the build fails.
build_target() {
  echo "building $1 in $build with $jobs parallel jobs (NV_DEMO_JOBS=N to change it)"
  if ! cmake --build "$build" --target "$1" -j "$jobs" 2>&1 | tee "$out/build.log" |
    awk '/^\[[0-9]+\/[0-9]+\]/ { print substr($0, 1, 100); fflush() }'; then
    tail -n 30 "$out/build.log" >&2
    echo "the build of $1 failed (all of it in $out/build.log)" >&2
    exit 1
  fi
}
# A tree configured before keeps its settings (an earlier demo's, or one's own).
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "configuring $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
fi
build_target norvane-vantone
nv="$build/src/cli/norvane-vantone"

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
  build_target note_demo
  "$build/bench/note_demo" "$input" "$out" --cents "${NV_DEMO_CENTS:-300}"
  /usr/bin/python3 bench/render/demo_picture.py "$out/pitch.txt" "$out/pitch.png"
  echo "wrote $out/original.wav, $out/edited.wav and $out/pitch.png (probe road)"
  exit 0
fi

# The demo's own projects from an earlier run: detect never replaces one.
project="$out/take.norvane-vantone"
rm -f "$project" "$out/edited.norvane-vantone"

"$nv" detect "$input" --project "$project" --export-curves "$out/curves.json" \
  --export-notes "$out/notes-seconds.json" > "$out/detect.json"
"$nv" edit.read_notes --project "$project" > "$out/notes.json"
# Note rows count project samples; the project file holds its rate (that of
# the first audio imported).
rate=$(unzip -p "$project" project.json | jq .sample_rate)
echo "notes of $input ($rate Hz):"
jq -r --slurpfile rows "$out/notes.json" \
  '(["onset s", "length s", "name", "centre"] | @tsv),
   (.[] | select(.pitched) | . as $n | ($rows[0][] | select(.id == $n.id)) as $row
        | [($n.onset * 1000 | round / 1000), (($n.end - $n.start) * 1000 | round / 1000),
           $row.name, ($row.centre_cents | round)] | @tsv)' "$out/notes-seconds.json"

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
  "$out/notes-edited.json" "$out/curves-rendered.json" "$rate" > "$out/pitch.txt"
/usr/bin/python3 bench/render/demo_picture.py "$out/pitch.txt" "$out/pitch.png"
cat << TEXT
wrote $out/original.wav, $out/edited.wav, $out/pitch.png and the project $project

The programs: $nv (one command a run)
              $build/src/mcp/norvane-vantone-mcp (the MCP server; build it with
              cmake --build $build --target norvane-vantone-mcp)
Next, try:
  $nv commands
  $nv edit.read_notes --project $project --select ids:1,2
  $nv note.set_pitch --project $project --select ids:1 --offset_cents -100
  $nv note.set_gain --project $project --select range:0.5s-1.5s --value -6
  $nv note.move --project $project --select index:0 --seconds 0.05
  $nv apply quantize-time --project $project --intensity 50 --out $out/quantized.wav
  $nv export.notes --project $project --out $out/notes-now.json
TEXT
