"""Key, chord and tuning accuracy of the harmony analysis beside outside tools.

Generates material with exact truth (seeded): one-voice melodies in known
keys and modes, block and arpeggiated chord progressions, each detuned by a
known offset of -40 to +40 cents. Runs our probe (harmony_eval_tool) with the
default settings and again with the key road of melodic sources turned on, the
key detector of libqm-dsp (qm_key_tool, when built) and, for the tuning, a
plain baseline: the median deviation from the semitone grid of aubiopitch's
frames. Scores with mir_eval and prints one table.

usage: harmony_eval.py <bench bin dir> <work dir>
"""
import math
import os
import subprocess
import sys
import time

import mir_eval
import numpy as np
from scipy.io import wavfile

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def tone(f0, seconds, rate, vibrato_cents=0.0, amp=0.2, partials=8, decay=0.65, rng=None):
    n = int(seconds * rate)
    t = np.arange(n) / rate
    cents = vibrato_cents * np.sin(2 * np.pi * 5.2 * t + (rng.uniform(0, 6.28) if rng else 0.0))
    phase = 2 * np.pi * np.cumsum(f0 * 2.0 ** (cents / 1200.0)) / rate
    out = np.zeros(n)
    for h in range(1, partials + 1):
        if f0 * h > rate * 0.45:
            break
        out += amp * decay ** (h - 1) * np.sin(h * phase)
    attack = min(n, int(0.02 * rate))
    release = min(n, int(0.05 * rate))
    env = np.ones(n)
    env[:attack] = np.linspace(0, 1, attack)
    if release:
        env[-release:] = np.linspace(1, 0, release)
    return out * env


def hz(midi, detune):
    return 440.0 * 2.0 ** ((midi + detune / 100.0 - 69.0) / 12.0)


def melody(rng, tonic, minor, detune, rate):
    scale = MINOR if minor else MAJOR
    base = 60 + tonic if tonic < 7 else 48 + tonic
    degrees = [0]
    for _ in range(22):
        degrees.append(int(np.clip(degrees[-1] + rng.choice([-2, -1, 1, 2, 0, 3, -3]), -3, 9)))
    degrees[-1] = 0
    degrees[len(degrees) // 2] = 4  # the fifth in the middle of the phrase
    parts = []
    for d in degrees:
        octave, step = divmod(d, 7)
        midi = base + 12 * octave + scale[step]
        parts.append(tone(hz(midi, detune), rng.uniform(0.25, 0.6), rate, vibrato_cents=20, rng=rng))
        parts.append(np.zeros(int(rate * rng.uniform(0.0, 0.05))))
    return np.concatenate(parts)


PROGRESSIONS_MAJOR = [[0, 9, 5, 7], [0, 5, 7, 0], [0, 7, 9, 5], [0, 4, 5, 7]]
PROGRESSIONS_MINOR = [[0, 5, 7, 0], [0, 8, 3, 10], [0, 5, 10, 3]]


def triad_quality(tonic, minor, root_offset):
    scale = MINOR if minor else MAJOR
    degree = scale.index(root_offset)
    third = scale[(degree + 2) % 7] - root_offset
    return "min" if third % 12 == 3 else "maj"


def progression(rng, tonic, minor, detune, rate, arpeggio):
    choices = PROGRESSIONS_MINOR if minor else PROGRESSIONS_MAJOR
    prog = choices[rng.integers(len(choices))] * 2
    seconds = 2.0
    audio = []
    labels = []
    for offset in prog:
        root = (tonic + offset) % 12
        q = triad_quality(tonic, minor, offset)
        # V in minor is major (harmonic minor), as a listener expects.
        if minor and offset == 7:
            q = "maj"
        third = 4 if q == "maj" else 3
        bass = 36 + root if root >= 4 else 48 + root
        chord = [bass, bass + 12, bass + 12 + third, bass + 19]
        if arpeggio:
            parts = []
            for i in range(8):
                m = chord[[0, 1, 2, 3, 2, 1, 2, 3][i]]
                parts.append(tone(hz(m, detune), seconds / 8, rate, amp=0.25, rng=rng))
            x = np.concatenate(parts)
        else:
            x = sum(tone(hz(m, detune), seconds, rate, amp=0.12, rng=rng) for m in chord)
        audio.append(x)
        labels.append(NAMES[root] + ":" + q)
    intervals = np.array([[i * seconds, (i + 1) * seconds] for i in range(len(prog))])
    return np.concatenate(audio), intervals, labels


def write(path, x, rate):
    x = x / max(1e-9, np.max(np.abs(x))) * 0.7
    wavfile.write(path, rate, (x * 32767).astype(np.int16))


def make_set(work):
    rng = np.random.default_rng(20261226)
    items = []
    for i in range(16):
        tonic, minor = int(rng.integers(12)), bool(i % 2)
        detune = float(rng.uniform(-40, 40))
        rate = [44100, 48000][i % 2]
        path = os.path.join(work, f"melody{i:02d}.wav")
        write(path, melody(rng, tonic, minor, detune, rate), rate)
        items.append(dict(kind="melody", path=path, key=f"{NAMES[tonic]} {'minor' if minor else 'major'}",
                          detune=detune))
    for i in range(10):
        tonic, minor = int(rng.integers(12)), bool(i % 2)
        detune = float(rng.uniform(-40, 40))
        arpeggio = i >= 6
        x, intervals, labels = progression(rng, tonic, minor, detune, 44100, arpeggio)
        path = os.path.join(work, f"chords{i:02d}.wav")
        write(path, x, 44100)
        items.append(dict(kind="chords", path=path, key=f"{NAMES[tonic]} {'minor' if minor else 'major'}",
                          detune=detune, intervals=intervals, labels=labels))
    return items


def run(cmd):
    t = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return out, time.perf_counter() - t


def parse_ours(text):
    tuning, key, intervals, labels = 0.0, "N", [], []
    for line in text.splitlines():
        f = line.split()
        if f[0] == "tuning":
            tuning = float(f[1])
        elif f[0] == "key":
            key = f[1]
        else:
            intervals.append([float(f[0]), float(f[1])])
            labels.append(f[2])
    return tuning, key, np.array(intervals).reshape(-1, 2), labels


def key_text(k):
    if k == "N" or ":" not in k:
        return "C major"  # a guess rather than no answer, scored as such
    tonic, mode = k.split(":")
    return f"{tonic} {mode}"


def baseline_tuning(path):
    out, seconds = run(["aubiopitch", "-i", path, "-p", "yinfft", "-u", "midi", "-s", "-40"])
    devs = []
    for line in out.splitlines():
        f = line.split()
        if len(f) == 2 and float(f[1]) > 0:
            devs.append((float(f[1]) * 100.0 + 50.0) % 100.0 - 50.0)
    return (float(np.median(devs)) if devs else 0.0), seconds


def circ_error(a, b):
    d = (a - b + 50.0) % 100.0 - 50.0
    return abs(d)


def main():
    bindir, work = sys.argv[1], sys.argv[2]
    items = make_set(work)
    ours = os.path.join(bindir, "harmony_eval_tool")
    qm = os.path.join(bindir, "qm_key_tool")
    rows = {"ours": dict(key_mel=[], key_chd=[], majmin=[], triads=[], tun=[], wall=0.0),
            "ours, key from notes": dict(key_mel=[], key_chd=[], majmin=[], triads=[], tun=[], wall=0.0)}
    if os.path.exists(qm):
        rows["libqm-dsp key"] = dict(key_mel=[], key_chd=[], majmin=[], triads=[], tun=[], wall=0.0)
    rows["aubiopitch median"] = dict(key_mel=[], key_chd=[], majmin=[], triads=[], tun=[], wall=0.0)
    for it in items:
        text, seconds = run([ours, it["path"]])
        tuning, key, intervals, labels = parse_ours(text)
        r = rows["ours"]
        r["wall"] += seconds
        score = mir_eval.key.weighted_score(it["key"], key_text(key))
        (r["key_mel"] if it["kind"] == "melody" else r["key_chd"]).append(score)
        r["tun"].append(circ_error(tuning, it["detune"]))
        if it["kind"] == "chords" and len(labels):
            est_i, est_l = mir_eval.util.adjust_intervals(
                intervals, labels, it["intervals"].min(), it["intervals"].max(), mir_eval.chord.NO_CHORD,
                mir_eval.chord.NO_CHORD)
            ref_i, ref_l = it["intervals"], it["labels"]
            merged = mir_eval.util.merge_labeled_intervals(ref_i, ref_l, est_i, est_l)
            durations = mir_eval.util.intervals_to_durations(merged[0])
            r["majmin"].append((mir_eval.chord.weighted_accuracy(
                mir_eval.chord.majmin(merged[1], merged[2]), durations)))
            r["triads"].append((mir_eval.chord.weighted_accuracy(
                mir_eval.chord.triads(merged[1], merged[2]), durations)))
        # The key road of melodic sources (a setting): notes less their tuning offset.
        text, seconds = run([ours, it["path"], "--key-from-notes"])
        n = rows["ours, key from notes"]
        n["wall"] += seconds
        score = mir_eval.key.weighted_score(it["key"], key_text(parse_ours(text)[1]))
        (n["key_mel"] if it["kind"] == "melody" else n["key_chd"]).append(score)
        if "libqm-dsp key" in rows:
            text, seconds = run([qm, it["path"]])
            q = rows["libqm-dsp key"]
            q["wall"] += seconds
            s = mir_eval.key.weighted_score(it["key"], key_text(text.split()[1]))
            (q["key_mel"] if it["kind"] == "melody" else q["key_chd"]).append(s)
        b, seconds = baseline_tuning(it["path"])
        rows["aubiopitch median"]["tun"].append(circ_error(b, it["detune"]))
        rows["aubiopitch median"]["wall"] += seconds

    def cell(v, fmt="{:.3f}"):
        return fmt.format(float(np.mean(v))) if v else "-"

    print(f"{'tool':<20} {'key melodies':>12} {'key chords':>11} {'majmin':>7} {'triads':>7} "
          f"{'tuning err med':>15} {'tuning err max':>15} {'wall s':>7}")
    for name, r in rows.items():
        tun_med = f"{np.median(r['tun']):.2f} c" if r["tun"] else "-"
        tun_max = f"{np.max(r['tun']):.2f} c" if r["tun"] else "-"
        print(f"{name:<20} {cell(r['key_mel']):>12} {cell(r['key_chd']):>11} {cell(r['majmin']):>7} "
              f"{cell(r['triads']):>7} {tun_med:>15} {tun_max:>15} {r['wall']:>7.2f}")
    print(f"({sum(1 for i in items if i['kind'] == 'melody')} one-voice melodies, "
          f"{sum(1 for i in items if i['kind'] == 'chords')} chord progressions, detuned -40..+40 cents)")


if __name__ == "__main__":
    main()
