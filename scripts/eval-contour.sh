#!/usr/bin/env bash
# Contour error and harmonicity of rendered pitch shifts (-700, -300, +300,
# +700 cents): our default render (and any engines named in
# NV_EVAL_ENGINES, e.g. "default,psola") beside Praat's overlap-add
# resynthesis of the same files, Praat's To Pitch and To Harmonicity judging
# every render (bench/render/contour_eval.py).
#   NV_EVAL_SET        own (the render evaluation's generated vowels, with
#                      jitter, drift and a chorus added), own-sampled (made
#                      the held-out set's way from none of its voices: to
#                      develop on) or held-out (the default: espeak-ng
#                      voices holding vowels and the General MIDI sound
#                      font's sampled voices)
#   NV_EVAL_ENGINES    comma list of our rows (default: default,psola)
#   NV_EVAL_BEFORE     another build's render_eval_tool: its default render
#                      is the row "before", in the same run
#   NV_EVAL_BUILD_DIR  the Release tree (default build/eval-render)
#   NV_EVAL_WORK_DIR   keep the material and renders here (default: a
#                      temporary folder, removed afterwards)
# Our renders run with at most 3 analysis threads.
# Needs praat, sox, fluidsynth, the General MIDI sound font and espeak-ng.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

[ -n "${NV_EVAL_SKIP_SETUP:-}" ] || bash scripts/setup.sh
# What only this evaluation and the independent one need: espeak-ng.
if ! command -v espeak-ng > /dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    espeak-ng > /dev/null
fi

build=${NV_EVAL_BUILD_DIR:-build/eval-render}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON > /dev/null
cmake --build "$build" --target render_eval_tool > /dev/null

work=${NV_EVAL_WORK_DIR:-$(mktemp -d)}
[ -n "${NV_EVAL_WORK_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
# Debian's Python packages (numpy, scipy, mido) are seen only by /usr/bin/python3.
/usr/bin/python3 bench/render/contour_eval.py "$build/bench/render_eval_tool" "$work" \
  --set "${NV_EVAL_SET:-held-out}" --engines "${NV_EVAL_ENGINES:-default,psola}" \
  ${NV_EVAL_BEFORE:+--before "$NV_EVAL_BEFORE"}
