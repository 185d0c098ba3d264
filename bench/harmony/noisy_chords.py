#!/usr/bin/python3
"""Our own chord and tuning material in noise, for choosing the rules of the
chord analysis: progressions of the chord generator (training/chord_material.py,
its wide-val and judge sets rendered clean), and the one-voice melodies of
harmony_eval.py, each clean and mixed at 10 dB SNR with the noises of
bench/notes/noisy_phrases.py (babble of espeak-ng voices speaking texts of
our own, brown noise with a slow swell, mains hum). The layout is the one
bench/independent/independent_eval.py reads:

  OUT/chords/<condition>/<clip>.wav    .chords.txt ("start end label"), .tuning.txt
  OUT/melodies/<condition>/<clip>.wav  .tuning.txt

    noisy_chords.py --out OUT [--clips 60] [--judge 40]
    noisy_chords.py --score OUT --bin BUILD/bench [--jobs 3] [--conditions clean,babble10,...]

--score runs harmony_eval_tool over the material (one analysis thread per
job) and prints chord majmin per condition and set, and the tuning error of
the melodies (median, 90 %).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import soundfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "notes"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "independent"))

NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
NOISES = ("babble", "brown", "hum")


def mix(x, rate, kind, name, scratch):
    import noisy_phrases
    rng = np.random.default_rng([11, zlib.crc32(f"{kind}/{name}".encode())])
    noise = {"babble": lambda: noisy_phrases.babble(rng, len(x), rate, scratch),
             "hum": lambda: noisy_phrases.hum(rng, len(x), rate),
             "brown": lambda: noisy_phrases.brown(rng, len(x), rate)}[kind]()
    gain = np.sqrt(noisy_phrases.active_power(x, rate) / (np.mean(noise ** 2) * 10.0))
    return x + gain * noise


def write_all(out, group, name, x, rate, truths, scratch):
    for cond in ("clean",) + tuple(f"{k}10" for k in NOISES):
        y = x if cond == "clean" else mix(x, rate, cond[:-2], name, scratch)
        y = y * (0.5 / (np.max(np.abs(y)) + 1e-12))
        folder = os.path.join(out, group, cond)
        os.makedirs(folder, exist_ok=True)
        soundfile.write(os.path.join(folder, name + ".wav"), y.astype(np.float32), rate,
                        subtype="PCM_16")
        for suffix, text in truths.items():
            with open(os.path.join(folder, f"{name}.{suffix}.txt"), "w", encoding="utf-8") as f:
                f.write(text + "\n")


def make_one(args):
    out, set_name, index = args
    from training import chord_material
    name = f"{set_name}-{index:03d}"
    if os.path.exists(os.path.join(out, "chords", "hum10", name + ".wav")):
        return name
    x, rate, truth = chord_material.make_clip(set_name, index, conditions=False)
    rows = "\n".join(f"{c['start']:.4f} {c['end']:.4f} {NAMES[c['root']]}:"
                     f"{'min' if c['minor'] else 'maj'}" for c in truth["chords"])
    with tempfile.TemporaryDirectory() as scratch:
        write_all(out, "chords", name, x, rate,
                  {"chords": rows, "tuning": f"{truth['detune_cents']:.2f}"}, scratch)
    return name


def make(out, clips, judge, jobs):
    import harmony_eval
    work = [(out, "wide-val", i) for i in range(clips)] + [(out, "judge", i) for i in range(judge)]
    with ProcessPoolExecutor(jobs) as ex:
        list(ex.map(make_one, work))
    with tempfile.TemporaryDirectory() as scratch:
        for item in harmony_eval.make_set(scratch):
            if item["kind"] != "melody":
                continue
            x, rate = soundfile.read(item["path"], dtype="float64")
            name = os.path.basename(item["path"])[:-4]
            write_all(out, "melodies", name, x, rate, {"tuning": f"{item['detune']:.2f}"}, scratch)


def _run(args):
    tool, wav = args
    env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="1")
    done = subprocess.run([tool, wav], capture_output=True, text=True, env=env)
    return done.stdout


def score(out, binary, jobs, conditions):
    import independent_eval as ie
    tool = os.path.join(binary, "harmony_eval_tool")
    print(f"{'condition':<10} {'set':<9} {'clips':>5} {'majmin':>7}   {'tuning med':>10} "
          f"{'90 %':>7}")
    for cond in conditions:
        for group in ("chords", "melodies"):
            folder = os.path.join(out, group, cond)
            if not os.path.isdir(folder):
                continue
            names = ie.clips(folder)
            with ProcessPoolExecutor(jobs) as ex:
                texts = list(ex.map(_run, [(tool, os.path.join(folder, c + ".wav")) for c in names]))
            by_set, tun = {}, []
            for c, text in zip(names, texts):
                tuning, rows = 0.0, []
                for line in text.splitlines():
                    p = line.split()
                    if p and p[0] == "tuning":
                        tuning = float(p[1])
                    elif p and p[0] != "key" and len(p) == 3:
                        rows.append((float(p[0]), float(p[1]), p[2]))
                tun.append(ie.circ(tuning, float(ie.read(os.path.join(folder, c + ".tuning.txt")))))
                if group == "chords":
                    ref = ie.chord_rows(ie.read(os.path.join(folder, c + ".chords.txt")))
                    s = ie.chord_score(ref, rows)
                    by_set.setdefault(c.rsplit("-", 1)[0], []).append(s)
                    by_set.setdefault("all", []).append(s)
            if group == "chords":
                for set_name, scores in sorted(by_set.items()):
                    print(f"{cond:<10} {set_name:<9} {len(scores):>5} {np.mean(scores):>7.3f}")
            print(f"{cond:<10} {group:<9} {len(tun):>5} {'':>7}   {np.median(tun):>8.2f} c "
                  f"{np.percentile(tun, 90):>5.2f} c")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out")
    parser.add_argument("--clips", type=int, default=60)
    parser.add_argument("--judge", type=int, default=40)
    parser.add_argument("--score")
    parser.add_argument("--bin")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--conditions", default="clean,babble10,brown10,hum10")
    args = parser.parse_args()
    if args.score:
        score(args.score, args.bin, args.jobs, args.conditions.split(","))
    else:
        make(args.out, args.clips, args.judge, args.jobs)


if __name__ == "__main__":
    main()
