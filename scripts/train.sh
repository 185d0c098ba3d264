#!/usr/bin/env bash
# Regenerates the training material and reproduces the trained artefacts of
# models/ from their seeds. Never run by CI. Needs Debian 12 and root (or
# sudo) for the packages; uses at most NV_TRAIN_THREADS threads (default 3).
#
#   scripts/train.sh [all | data | boundary_trees | sibilant_frame | chords | chords_wide | frontend_net | sibilant_classifier | boundary_net_v3 | beat_net | pitch_net | evaluate]
#
# Work goes to build/train (override with NV_TRAIN_DIR); nothing in models/
# changes until a step has shown on the held-out set that its artefact beats
# what runs without it (the step prints the figures; copying into models/
# and `python3 -m training.manifest add` are done by hand after reading them).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${NV_TRAIN_DIR:-$here/build/train}
threads=${NV_TRAIN_THREADS:-3}
py=/usr/bin/python3   # Debian's packages are seen by this interpreter only
step=${1:-all}

packages=(python3-numpy python3-scipy python3-xgboost python3-torch python3-onnx python3-mido
          python3-mir-eval espeak-ng libespeak-ng1 fluidsynth fluid-soundfont-gm
          cmake ninja-build g++)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
"$here/scripts/setup.sh" >/dev/null

# Two program trees: one with the artefacts of models/, and one whose graphs
# come from the candidate folder (a candidate is judged by the program itself).
candidates=$work/candidate-models
mkdir -p "$work" "$candidates"
cp "$here"/models/*.nvte "$candidates"/  # the candidate tree builds its tables from there too
build() {
  local tree=$1 models=$2
  cmake -S "$here" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_TESTS=OFF -DNV_BENCH=ON \
    -DNV_MODELS_DIR="$models" -DNV_TABLES_DIR="$models" >/dev/null
  nice -n 10 ninja -C "$tree" -j "$threads" feature_dump_tool detect_probe chord_probe beat_spect_dump \
    beats_eval_tool pitch_probe >/dev/null
  ninja -C "$tree" -j "$threads" qm_beat_host >/dev/null 2>&1 || true
}
shipped_tree=$work/tree-shipped
candidate_tree=$work/tree-candidate
data=$work/data
cd "$here"
export OMP_NUM_THREADS=1 NV_TRAIN_THREADS=$threads

run_data() {
  nice -n 10 "$py" -m training.datasets generate --data "$data" --jobs "$threads"
  build "$shipped_tree" "$here/models"
  nice -n 10 "$py" -m training.datasets dump --data "$data" --tool "$shipped_tree/bench/feature_dump_tool" --jobs "$threads"
}

run_boundary_trees() {
  nice -n 10 "$py" -m training.boundary_trees --data "$data" --out "$work/boundary" \
    --probe "$shipped_tree/bench/detect_probe" --tolerance-ms 8 12 15 20 --pos-weight 1 2 4 --threads "$threads"
  echo "choose the best candidate of $work/boundary/candidates.json by its validation figures, then:"
  echo "  $py -m training.evaluate_notes --probe $shipped_tree/bench/detect_probe --data $data \\"
  echo "     --sets test-singer-clean test-singer-snr10 test-singer-snr20 test-instrument-clean \\"
  echo "     --way lanes --way trees=<candidate.nvte>"
}

run_sibilant_frame() {
  nice -n 10 "$py" -m training.sibilant_frame train --data "$data" --out "$work/sibilant" --threads "$threads"
  nice -n 10 "$py" -m training.sibilant_frame evaluate --probe "$shipped_tree/bench/detect_probe" --data "$data" \
    --sets val-singer val-speech --table "$work/sibilant/sibilant_frame_model.nvte" --threads "$threads"
  echo "held-out figures, once: add --sets test-singer-clean test-singer-snr10 test-singer-snr20 test-speech"
}

run_chords() {
  build "$shipped_tree" "$here/models"
  nice -n 10 "$py" -m training.chords generate --data "$data" --jobs "$threads"
  nice -n 10 "$py" -m training.chords dump --data "$data" --probe "$shipped_tree/bench/chord_probe" --jobs "$threads"
  nice -n 10 "$py" -m training.chords train --data "$data" --out "$work/chords" --jobs "$threads"
  nice -n 10 "$py" -m training.chords evaluate --data "$data" --probe "$shipped_tree/bench/chord_probe" \
    --model "$work/chords/chord_model.json" --sets val --jobs "$threads"
  echo "held-out figures, once: add --sets test; then copy chord_model.json to models/ and run"
  echo "  $py -m training.chords export --data $data --model models/chord_model.json"
}

# The wider chord material and its independent judge set (read once per artefact).
run_chords_wide() {
  build "$shipped_tree" "$here/models"
  nice -n 10 "$py" -m training.chords generate --data "$data" --jobs "$threads" --sets wide-train wide-val judge
  nice -n 10 "$py" -m training.chords dump --data "$data" --probe "$shipped_tree/bench/chord_probe" --jobs "$threads" \
    --sets wide-train wide-val judge
  nice -n 10 "$py" -m training.chords train --data "$data" --out "$work/chords-wide" --jobs "$threads" \
    --train-sets wide-train --val-sets wide-val
  nice -n 10 "$py" -m training.chords evaluate --data "$data" --probe "$shipped_tree/bench/chord_probe" \
    --model "$work/chords-wide/chord_model.json" --sets wide-val --jobs "$threads"
  echo "held-out figures, once: --sets judge, and the harmony evaluation's progressions:"
  echo "  $py -m training.chords evaluate-bench --data $data --probe $shipped_tree/bench/chord_probe \\"
  echo "     --model <model.json> --out $work/harmony-eval"
}

# The beat and downbeat graph: material, the program's own log-mel frames,
# a fixed step budget, export with its parity data; judged by the program's
# beat tracking entry with the graph beside the probe, without it, and
# libqm-dsp's tracker.
run_beat_net() {
  build "$shipped_tree" "$here/models"
  local beats=$work/beats
  nice -n 10 "$py" -m training.beat_net generate --data "$beats" --jobs "$threads"
  nice -n 10 "$py" -m training.beat_net dump --data "$beats" --probe "$shipped_tree/bench/beat_spect_dump" --jobs "$threads"
  NV_TRAIN_THREADS="$threads" nice -n 10 "$py" -m training.beat_net train --data "$beats" --out "$beats/net" --steps 3000
  nice -n 10 "$py" -m training.beat_net export --data "$beats" --out "$beats/net" --snapshot "$beats/net/best.pt"
  echo "held-out figures, once:"
  echo "  $py -m training.beat_net evaluate --data $beats --probe $shipped_tree/bench/beats_eval_tool \\"
  echo "     --qm $shipped_tree/bench/qm_beat_host --model $beats/net/model.onnx --sets test-clean test-snr10 \\"
  echo "     --folders <bench/tempo/beat_material.py output> <its snr10 folder>"
}

# The pitch graph of the neural pitch estimator's slot: voiced material with
# exact f0 at 16 kHz (the slot's own rate), a fixed time budget, export with
# its parity data; judged by the detection's pitch stage with the graph in
# the slot, with the slot empty (the classic road) and Praat.
run_pitch_net() {
  build "$shipped_tree" "$here/models"
  local pitch=$work/pitch
  nice -n 10 "$py" -m training.pitch_net generate --data "$pitch"
  OMP_NUM_THREADS="$threads" nice -n 10 "$py" -m training.pitch_net train --data "$pitch" --out "$pitch/net" --minutes 16
  nice -n 10 "$py" -m training.pitch_net export --out "$pitch/net"
  echo "held-out figures, once:"
  echo "  $py -m training.pitch_net evaluate --data $pitch --probe $shipped_tree/bench/pitch_probe \\"
  echo "     --model $pitch/net/model.onnx --sets test-clean test-snr10 bench-clean bench-snr10"
}

run_frontend_net() {
  nice -n 10 "$py" -m training.networks frontend --data "$data" --out "$work/nets" --minutes 25
  cp "$work/nets/frontend_net.onnx" "$candidates/"
  build "$candidate_tree" "$candidates"
  # The v3 rows and the posteriors as the program computes them with the candidate.
  find "$data" -name '*.dump' -type d -exec rm -rf {} +
  nice -n 10 "$py" -m training.datasets dump --data "$data" --tool "$candidate_tree/bench/feature_dump_tool" --jobs "$threads"
}

# Needs the dump of run_frontend_net (rows with the candidate's posteriors).
run_sibilant_classifier() {
  nice -n 10 "$py" -m training.sibilant_classifier train --data "$data" --out "$work/classifier" --threads "$threads"
  cp "$work"/classifier/sibilant_classifier_?.nvte "$candidates/"
  build "$candidate_tree" "$candidates"
  nice -n 10 "$py" -m training.sibilant_classifier evaluate --probe "$candidate_tree/bench/detect_probe" --data "$data" \
    --sets val-singer --threads "$threads"
  echo "held-out figures, once: --sets test-singer-clean test-singer-snr10 test-singer-snr20"
}

# A fixed step budget, so the run is reproducible from its seed; the dump of
# run_frontend_net holds the candidate front end's posteriors ("post").
run_boundary_net_v3() {
  NV_TRAIN_THREADS="$threads" nice -n 10 "$py" -m training.boundary_net_v3 --data "$data" --out "$work/v3" \
    --steps 16000 --every 500 --crop 400 --batch 16
  cp "$work/v3/boundary_net_v3.onnx" "$candidates/"
  build "$candidate_tree" "$candidates"
  echo "choose among the snapshots of $work/v3 on the validation clips (--export-from), then, once:"
  echo "  $py -m training.evaluate_notes --probe $candidate_tree/bench/detect_probe --data $data \\"
  echo "     --sets test-singer-clean test-singer-snr10 test-singer-snr20 test-instrument-clean --way default"
}

run_evaluate() {
  nice -n 10 "$py" -m training.evaluate_notes --probe "$candidate_tree/bench/detect_probe" --data "$data" \
    --sets test-singer-clean test-singer-snr10 test-singer-snr20 test-instrument-clean \
    --way lanes --way trees --way default --json "$work/evaluation.json"
}

case "$step" in
  all) run_data; run_boundary_trees; run_sibilant_frame; run_chords; run_frontend_net; run_sibilant_classifier
       run_boundary_net_v3; run_evaluate ;;
  data) run_data ;;
  boundary_trees) run_boundary_trees ;;
  sibilant_frame) run_sibilant_frame ;;
  chords) run_chords ;;
  chords_wide) run_chords_wide ;;
  beat_net) run_beat_net ;;
  pitch_net) run_pitch_net ;;
  frontend_net) run_frontend_net ;;
  sibilant_classifier) run_sibilant_classifier ;;
  boundary_net_v3) run_boundary_net_v3 ;;
  evaluate) run_evaluate ;;
  *) echo "unknown step $step" >&2; exit 2 ;;
esac
