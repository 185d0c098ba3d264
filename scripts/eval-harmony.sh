#!/usr/bin/env bash
# Key, chord and tuning accuracy of the harmony analysis beside outside tools.
# Builds a release tree with the probes, generates one-voice melodies and
# chord progressions with exact truth (detuned -40 to +40 cents), scores our
# probe, libqm-dsp's key detector and a plain median-deviation tuning baseline
# with mir_eval and prints the table; then the speed benchmark.
# Needs python3-mir-eval, aubio-tools and libqm-dsp-dev (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-harmony}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_TESTS=OFF > /dev/null
cmake --build "$build" --target harmony_eval_tool qm_key_tool harmony_bench > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python packages (mir_eval, numpy, scipy) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/harmony/harmony_eval.py "$build/bench" "$work"

echo
NORVANE_VANTONE_ANALYSIS_THREADS=${NORVANE_VANTONE_ANALYSIS_THREADS:-8} "$build/bench/harmony_bench"
