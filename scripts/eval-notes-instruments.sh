#!/usr/bin/env bash
# Note detection on sampled instruments at octave leaps, repeated notes and
# legato lines: melodies of our own played by seven General MIDI programs
# through fluidsynth, reference onsets measured in each note's own rendering
# (bench/notes/instrument_phrases.py), each also played in a room and deep
# in a hall, transcribed by notes_eval_tool (the
# whole note detection with the default settings, on at most 3 threads) and
# scored with mir_eval: onset F (50 ms) and note F (and pitch within 50 cents).
# Needs fluidsynth, fluid-soundfont-gm, python3-mido, python3-mir-eval
# (scripts/setup.sh).
#   NV_EVAL_BUILD_DIR   the Release tree (default build/eval-notes)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-notes}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target notes_eval_tool > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python packages (mido, mir_eval, numpy, soundfile) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/notes/instrument_phrases.py --out "$work" --rooms "$work"
NORVANE_VANTONE_ANALYSIS_THREADS=${NORVANE_VANTONE_ANALYSIS_THREADS:-3} \
  /usr/bin/python3 bench/notes/instrument_phrases.py --score "$work" \
  --probe "$build/bench/notes_eval_tool" --probe-name norvane-vantone
