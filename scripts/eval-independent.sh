#!/usr/bin/env bash
# Pitch, notes, beats, chords and tuning on material made apart from the
# training generators (bench/independent/material.py: General MIDI
# instruments and voices through fluidsynth, grooves with played timing,
# detuned progressions; babble of espeak-ng voices, brown noise, mains hum,
# a measured-style room), every measure judged by mir_eval with the peers in
# the same run (bench/independent/independent_eval.py): Praat and aubio for
# pitch and notes, libqm-dsp's bar and beat tracker and aubio for beats, a
# plain template decoder and aubiopitch for chords and tuning.
#   NV_EVAL_BUILD_DIR    the Release tree (default build/eval-independent)
#   NV_EVAL_MATERIAL     keep the material in this folder (default: a
#                        temporary folder, removed afterwards); material
#                        already there is used again
#   NV_EVAL_ONLY         a comma list of pitch,notes,beats,chords
#   NV_EVAL_CONDITIONS   a comma list of clean,babble10,brown10,hum10,reverb
#   NV_EVAL_CLIPS        grooves and progressions per set (20)
# Our probes run with at most 3 analysis threads.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh
# What only this evaluation needs: espeak-ng for the babble.
if ! command -v espeak-ng > /dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    espeak-ng > /dev/null
fi

build=${NV_EVAL_BUILD_DIR:-build/eval-independent}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target notes_eval_tool pitch_eval_tool beats_eval_tool \
  harmony_eval_tool > /dev/null
cmake --build "$build" --target qm_beat_host > /dev/null 2>&1 || true

if [ -n "${NV_EVAL_MATERIAL:-}" ]; then
  work=$NV_EVAL_MATERIAL
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
# Debian's Python packages (mido, mir_eval, numpy, scipy, soundfile) are seen only by /usr/bin/python3.
if [ ! -d "$work/melodies" ]; then
  /usr/bin/python3 bench/independent/material.py --out "$work" --clips "${NV_EVAL_CLIPS:-20}"
fi
NORVANE_VANTONE_ANALYSIS_THREADS=${NORVANE_VANTONE_ANALYSIS_THREADS:-3} \
  /usr/bin/python3 bench/independent/independent_eval.py --material "$work" --bin "$build/bench" \
  --only "${NV_EVAL_ONLY:-pitch,notes,beats,chords}" \
  --conditions "${NV_EVAL_CONDITIONS:-clean,babble10,brown10,hum10,reverb}"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
