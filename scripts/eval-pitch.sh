#!/usr/bin/env bash
# Pitch accuracy and speed of the classic tracker beside Praat and aubio.
# Builds a release tree with the benchmarks, generates the test signals,
# scores every tool with mir_eval and prints the table; then runs the speed
# benchmark (frame analysis plus tracking of 5 minutes of 48 kHz audio).
# Needs praat, aubio-tools and python3-mir-eval (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-pitch}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target pitch_eval_tool pitch_bench > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python packages (mir_eval, numpy, scipy) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/pitch_eval.py "$build/bench/pitch_eval_tool" "$work"

echo
NORVANE_VANTONE_ANALYSIS_THREADS=${NORVANE_VANTONE_ANALYSIS_THREADS:-8} \
  "$build/bench/pitch_bench" --benchmark_filter='FramesAndTrack|TrackOnly'
