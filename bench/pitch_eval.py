#!/usr/bin/python3
"""Pitch accuracy beside Praat and aubio.

Generates a fixed set of signals with a known f0 (harmonic tones with vibrato
and glides, 60 to 1000 Hz, clean and with white noise at 10 dB SNR), runs the
classic tracker (pitch_eval_tool), Praat's pitch analysis (praat_nogui --run)
and aubio's aubiopitch (yinfft) over the same files, scores every tool with
mir_eval and prints raw pitch accuracy, raw chroma accuracy, voicing recall
and voicing false alarm per set, plus each tool's wall time as a ratio to
ours.

Usage: pitch_eval.py <pitch_eval_tool> <work folder>
"""

import os
import subprocess
import sys
import time

import mir_eval
import numpy as np
import scipy.io.wavfile

SETS = [("clean", None), ("noise 10 dB", 10.0)]
RATES = [44100, 48000]
# Lowest pitch of each file's line; each line climbs and falls over about an
# octave and a half, so the set covers 60 Hz to 1000 Hz.
BASES = [60.0, 80.0, 110.0, 150.0, 210.0, 290.0, 390.0, 500.0]


def make_line(base, rate, seed):
    """A sung-like line: notes with glides between them, vibrato and rests."""
    rng = np.random.default_rng(seed)
    steps = [0, 4, 7, 12, 9, 5, 2, 7, 0]
    seconds, f0 = [], []
    for i, st in enumerate(steps):
        dur = 0.35 + 0.25 * rng.random()
        seconds.append(("note", dur, base * 2 ** (st / 12.0)))
        if i % 3 == 2:
            seconds.append(("rest", 0.15, 0.0))
    n_total = int(sum(d for _, d, _ in seconds) * rate) + rate // 5
    x = np.zeros(n_total)
    truth = np.zeros(n_total)
    pos = rate // 10
    phase = 0.0
    prev = None
    vib_rate = 5.0 + rng.random()
    vib_depth = 30.0 + 40.0 * rng.random()  # cents
    for kind, dur, hz in seconds:
        n = int(dur * rate)
        if kind == "rest":
            prev = None
            phase = 0.0
            pos += n
            continue
        t = np.arange(n) / rate
        t_abs = (pos + np.arange(n)) / rate  # vibrato runs on across notes
        glide = np.ones(n) * hz
        if prev is not None:
            g = min(n, int(0.06 * rate))
            glide[:g] = prev * (hz / prev) ** (np.arange(g) / g)
        f = glide * 2 ** (vib_depth / 1200.0 * np.sin(2 * np.pi * vib_rate * t_abs))
        ph = phase + np.cumsum(2 * np.pi * f / rate)
        y = np.zeros(n)
        for k in range(1, 16):
            mask = k * f < 0.45 * rate
            y += mask * np.sin(k * ph) / k ** 1.2
        env = np.minimum(1.0, np.minimum(t / 0.01, (dur - t) / 0.01))
        x[pos:pos + n] = 0.25 * y * env
        truth[pos:pos + n] = f
        phase = ph[-1]
        prev = hz
        pos += n
    return x, truth


def add_noise(x, truth, snr_db, seed):
    rng = np.random.default_rng(seed)
    voiced = truth > 0
    power = np.mean(x[voiced] ** 2)
    sigma = np.sqrt(power / 10 ** (snr_db / 10.0))
    return x + rng.normal(0.0, sigma, len(x))


def reference_at(truth, rate, times):
    """The true f0 at each of a tool's own frame times (0 where unvoiced)."""
    idx = np.clip(np.round(np.asarray(times) * rate).astype(int), 0, len(truth) - 1)
    return truth[idx]


def read_pairs(text):
    times, freqs = [], []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        try:
            t = float(parts[0])
            f = float(parts[1]) if parts[1] not in ("--undefined--", "nan") else 0.0
        except ValueError:
            continue
        times.append(t)
        freqs.append(f)
    return np.array(times), np.array(freqs)


def run_ours(tool, wav, guesses):
    begin = time.perf_counter()
    args = [tool, "--guesses", wav] if guesses else [tool, wav]
    out = subprocess.run(args, capture_output=True, text=True, check=True)
    wall = time.perf_counter() - begin
    return read_pairs(out.stdout), wall


def run_praat(script, wav, out_path):
    begin = time.perf_counter()
    subprocess.run(["praat_nogui", "--run", script, wav, out_path], capture_output=True,
                   text=True, check=True)
    wall = time.perf_counter() - begin
    with open(out_path) as f:
        lines = f.read().splitlines()[1:]  # header row
    return read_pairs("\n".join(lines)), wall


def run_aubio(wav, rate):
    hop = int(round(0.0025 * rate))
    begin = time.perf_counter()
    out = subprocess.run(["aubiopitch", "-i", wav, "-p", "yinfft", "-B", "2048", "-H", str(hop),
                          "-u", "Hz"], capture_output=True, text=True, check=True)
    wall = time.perf_counter() - begin
    return read_pairs(out.stdout), wall


def score(truth, rate, est_t, est_f):
    # Each tool is scored on its own frames against the truth at those
    # instants, so no tool's output is resampled.
    ref_f = reference_at(truth, rate, est_t)
    r = mir_eval.melody.evaluate(est_t, ref_f, est_t, est_f)
    return np.array([r["Raw Pitch Accuracy"], r["Raw Chroma Accuracy"], r["Voicing Recall"],
                     r["Voicing False Alarm"]])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "pitch.praat")
    with open(script, "w") as f:
        f.write("""form Pitch
  sentence infile
  sentence outfile
endform
Read from file: infile$
To Pitch: 0.0025, 55, 1760
pitch = selected("Pitch")
frames = Get number of frames
table = Create Table with column names: "pitch", frames, "time f0"
for i to frames
  selectObject: pitch
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  if f = undefined
    f = 0
  endif
  selectObject: table
  Set numeric value: i, "time", t
  Set numeric value: i, "f0", f
endfor
selectObject: table
Save as tab-separated file: outfile$
""")
    # "ours" offers its best guess on frames it calls unvoiced (a negative
    # frequency, which only the raw pitch and chroma scores read); "ours-v"
    # reports voiced frames alone, like Praat.
    tools = ["ours", "ours-v", "praat", "aubio"]
    print(f"{'set':<13} {'tool':<6} {'raw pitch':>9} {'raw chroma':>10} {'v recall':>9} "
          f"{'v false':>8} {'wall s':>8} {'wall/ours':>9}")
    for set_name, snr in SETS:
        scores = {k: [] for k in tools}
        walls = {k: 0.0 for k in tools}
        for i, base in enumerate(BASES):
            for rate in RATES:
                seed = 1000 * i + rate
                x, truth = make_line(base, rate, seed)
                if snr is not None:
                    x = add_noise(x, truth, snr, seed + 1)
                x = np.clip(x, -1.0, 1.0)
                wav = os.path.join(work, f"{set_name.replace(' ', '_')}_{int(base)}_{rate}.wav")
                scipy.io.wavfile.write(wav, rate, (x * 32767).astype(np.int16))
                (est, wall) = run_ours(tool, wav, True)
                scores["ours"].append(score(truth, rate, *est))
                walls["ours"] += wall
                (est, wall) = run_ours(tool, wav, False)
                scores["ours-v"].append(score(truth, rate, *est))
                walls["ours-v"] += wall
                (est, wall) = run_praat(script, wav, wav + ".praat.tsv")
                scores["praat"].append(score(truth, rate, *est))
                walls["praat"] += wall
                (est, wall) = run_aubio(wav, rate)
                scores["aubio"].append(score(truth, rate, *est))
                walls["aubio"] += wall
        for k in tools:
            m = np.mean(scores[k], axis=0)
            print(f"{set_name:<13} {k:<6} {m[0]:9.4f} {m[1]:10.4f} {m[2]:9.4f} {m[3]:8.4f} "
                  f"{walls[k]:8.2f} {walls[k] / walls['ours']:9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
