#!/usr/bin/env bash
# Render quality and speed of our engines (PSOLA with and without the partials
# pass, resampling, harmonic resynthesis and the automatic choice) beside
# Praat's overlap-add, Rubber Band's two engines (with and without formant
# preservation) and sox `pitch`, on generated source-filter vowels and a sung
# phrase (known f0, formants and vibrato) at -700, -300, -50, +30, +75, +300,
# +700 cents and time stretches of 0.5x and 2x. A reference row holds the
# exact formant-kept render of each signal (its own source-filter model at the
# shifted f0 or stretched time axis, same formants), and the envelope is also
# measured against it ("envelope vs ref"). Builds a release tree with the
# probe (bench/render_eval_tool), renders, measures with Praat and sox and
# prints one table. NV_EVAL_EDITS and NV_EVAL_TOOLS narrow a run (see
# bench/render/render_eval.py).
# Needs praat, rubberband-cli, sox and python3-scipy (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

[ -n "${NV_EVAL_SKIP_SETUP:-}" ] || bash scripts/setup.sh

build=${NV_EVAL_BUILD_DIR:-build/eval-render}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target render_eval_tool > /dev/null

work=${NV_EVAL_WORK_DIR:-$(mktemp -d)}
[ -n "${NV_EVAL_WORK_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
# Debian's Python packages (numpy, scipy) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/render/render_eval.py "$build/bench/render_eval_tool" "$work"
