#!/usr/bin/env bash
# Beat, downbeat and tempo accuracy of the beat tracking entry beside aubio's
# beat tracker and tempo and the Queen Mary bar and beat tracker of libqm-dsp,
# on generated material with exact truth (click tracks, drum-like patterns,
# melodies with syncopation; 60 to 170 BPM, a ramp and a tempo change; 4/4,
# 3/4 and 6/8; clean and at 10 dB SNR), scored with mir_eval; then the speed
# benchmark (beats, tempo and downbeats of 5 minutes of 48 kHz audio on 8
# pool threads, and the rhythm analysis of 2000 note events).
# Needs aubio-tools, libqm-dsp-dev and python3-mir-eval (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-beats}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
targets="beats_eval_tool beats_bench"
if cmake --build "$build" --target qm_beat_host > /dev/null 2>&1; then
  host="$build/bench/qm_beat_host"
else
  host=-
fi
cmake --build "$build" --target $targets > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python packages (mir_eval, numpy, scipy) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/tempo/eval_beats.py "$build/bench/beats_eval_tool" "$host" "$work"

echo
"$build/bench/beats_bench"
