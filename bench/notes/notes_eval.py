#!/usr/bin/python3
"""Note transcription beside its peers, scored with mir_eval.

Runs every transcriber on every clip of the given sets (folders of
<name>.wav beside <name>.notes.txt, "onset offset midi" per line), scores
each clip with mir_eval's transcription metrics and prints one table:

  onset F          onsets within 50 ms
  onset+pitch F    and pitch within 50 cents
  onset+offset F   onsets within 50 ms, offsets within 20 % of the note (or 50 ms)

Each value is the mean over the clips of a set; wall is the tool's total
process time over the set. A tool is any program printing
"<onset s> <offset s> <midi pitch>" per note, like bench/notes_eval_tool.

    notes_eval.py --probe build/bench/notes_eval_tool --basic-pitch DIR SET...
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import mir_eval
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def read_notes(text, aubio=False):
    """Intervals (n, 2) and MIDI pitches of the lines of a tool's output."""
    rows = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) != 3:
            continue
        try:
            values = [float(f) for f in fields]
        except ValueError:
            continue
        if aubio:  # aubio notes prints "midi onset offset"
            values = [values[1], values[2], values[0]]
        onset, offset, midi = values
        if not (np.isfinite(onset) and np.isfinite(offset) and np.isfinite(midi)):
            continue
        if offset <= onset or midi <= 0 or midi > 135:
            continue
        rows.append(values)
    if not rows:
        return np.zeros((0, 2)), np.zeros(0)
    a = np.array(rows)
    return a[:, :2], a[:, 2]


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69.0) / 12.0)


def score(ref, est):
    (ri, rp), (ei, ep) = ref, est
    if len(ri) == 0 or len(ei) == 0:
        return 0.0, 0.0, 0.0
    _, _, onset_f = mir_eval.transcription.onset_precision_recall_f1(ri, ei, onset_tolerance=0.05)
    _, _, pitch_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ri, hz(rp), ei, hz(ep), onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    # Pitch ignored: a tolerance wider than any interval.
    _, _, offset_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ri, hz(rp), ei, hz(ep), onset_tolerance=0.05, pitch_tolerance=1e9, offset_ratio=0.2)
    return onset_f, pitch_f, offset_f


def run(command):
    begin = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    elapsed = time.monotonic() - begin
    if done.returncode != 0:
        sys.stderr.write(f"{command[0]} failed on {command[-1]}: {done.stderr[-500:]}\n")
        return "", elapsed
    return done.stdout, elapsed


def tools(args, scratch):
    """(name, function of a wav path giving (output, seconds, aubio form))."""
    out = [("norvane-vantone", lambda wav: run([args.probe, wav]) + (False,)),
           ("aubio notes", lambda wav: run(["aubio", "notes", "-i", wav]) + (True,)),
           ("Praat pitch, semitones",
            lambda wav: run(["praat", "--run", os.path.join(HERE, "praat_notes.praat"), wav]) +
            (False,))]
    if args.basic_pitch:
        def basic_pitch(wav):
            raw = os.path.join(scratch, "input.f32")
            begin = time.monotonic()
            subprocess.run(["sox", wav, "-r", "22050", "-c", "1", "-e", "float", "-b", "32",
                            "-t", "raw", raw], check=True)
            text, seconds = run(["node", os.path.join(HERE, "basic_pitch_notes.cjs"),
                                 args.basic_pitch, raw])
            return text, time.monotonic() - begin, False
        out.append(("basic-pitch (npm, wasm)", basic_pitch))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="notes_eval_tool")
    parser.add_argument("--basic-pitch", help="node_modules folder holding the npm transcriber")
    parser.add_argument("sets", nargs="+", help="folders of clips with their .notes.txt truth")
    args = parser.parse_args()

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for folder in args.sets:
            clips = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".wav"))
            truth = {}
            for c in clips:
                with open(os.path.join(folder, c + ".notes.txt"), encoding="utf-8") as f:
                    truth[c] = read_notes(f.read())
            for name, tool in tools(args, scratch):
                scores, wall = [], 0.0
                for c in clips:
                    text, seconds, aubio = tool(os.path.abspath(os.path.join(folder, c + ".wav")))
                    wall += seconds
                    scores.append(score(truth[c], read_notes(text, aubio)))
                mean = np.mean(np.array(scores), axis=0) if scores else np.zeros(3)
                rows.append((os.path.basename(os.path.normpath(folder)), name, len(clips),
                             *mean, wall))

    print(f"{'set':<8} {'tool':<26} {'clips':>5} {'onset F':>8} {'on+pitch F':>11} "
          f"{'on+off F':>9} {'wall s':>8}")
    for s, name, n, onset_f, pitch_f, offset_f, wall in rows:
        print(f"{s:<8} {name:<26} {n:>5} {onset_f:>8.3f} {pitch_f:>11.3f} {offset_f:>9.3f} "
              f"{wall:>8.2f}")


if __name__ == "__main__":
    main()
