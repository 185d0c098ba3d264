#!/usr/bin/env bash
# Note transcription beside its peers: generated phrases with exact note
# truth (the training material generator's held-out test split: legato and
# detached notes, repeated pitches, glides, vibrato, consonants), clean and
# at 10 dB SNR, transcribed by notes_eval_tool (the whole note detection with
# the default settings), aubio notes, Praat's pitch track rounded to
# semitones and the neural transcriber from npm on Node's WebAssembly
# backend, scored with mir_eval; then the detection benchmark.
# Needs praat, aubio-tools, sox, python3-mir-eval and npm (scripts/setup.sh).
#   NV_EVAL_NOTES_CLIPS   clips per set (default 20)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-notes}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target notes_eval_tool notes_bench > /dev/null

# The npm transcriber, installed from the lock file (integrity-checked) into
# a cache folder outside the work tree.
peers=${NORVANE_VANTONE_NOTE_PEERS:-$HOME/.cache/norvane-vantone/note-peers}
if ! cmp -s bench/notes/peers/package-lock.json "$peers/package-lock.json" ||
   [ ! -d "$peers/node_modules/@spotify/basic-pitch" ]; then
  mkdir -p "$peers"
  cp bench/notes/peers/package.json bench/notes/peers/package-lock.json "$peers/"
  (cd "$peers" && npm ci --silent --no-audit --no-fund --ignore-scripts)
fi

clips=${NV_EVAL_NOTES_CLIPS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python packages (mir_eval, numpy, scipy) are seen only by /usr/bin/python3.
/usr/bin/python3 -m training.nvgen --out "$work/clean" --split test --kind singer \
  --count "$clips" --clean > /dev/null 2>&1
/usr/bin/python3 -m training.nvgen --out "$work/snr10" --split test --kind singer \
  --count "$clips" --snr 10 > /dev/null 2>&1
/usr/bin/python3 bench/notes/notes_eval.py --probe "$build/bench/notes_eval_tool" \
  --basic-pitch "$peers/node_modules" "$work/clean" "$work/snr10"

echo
NORVANE_VANTONE_ANALYSIS_THREADS=${NORVANE_VANTONE_ANALYSIS_THREADS:-8} \
  "$build/bench/notes_bench"
