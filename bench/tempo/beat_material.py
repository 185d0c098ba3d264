#!/usr/bin/python3
"""Generated beat material with exact truth, for scripts/eval-beats.sh.

Writes <out>/<name>.wav (44.1 kHz mono, 16 bit) and <name>.beats with one
line per beat, "<seconds> <beat in bar>" (1 on a downbeat), for click tracks,
drum-like noise patterns and melodies on the grid with syncopation, at steady
tempi from 70 to 170 BPM, a tempo ramp and a tempo change, in 4/4, 3/4 and
6/8; each file clean and, under <out>/snr10, with white noise 10 dB below the
signal. Everything comes from fixed seeds, so the set is the same every run.
Usage: beat_material.py OUT_DIR
"""
import os
import sys

import numpy as np
from scipy.io import wavfile

RATE = 44100
SECONDS = 30.0


def beat_times(bpm_start, bpm_end=None, change_at=None, seconds=SECONDS):
    """Beat times for a steady tempo, a linear ramp, or a step at change_at seconds."""
    times = []
    t = 0.5
    while t < seconds - 0.5:
        times.append(t)
        if change_at is not None:
            bpm = bpm_start if t < change_at else bpm_end
        elif bpm_end is not None:
            bpm = bpm_start + (bpm_end - bpm_start) * t / seconds
        else:
            bpm = bpm_start
        t += 60.0 / bpm
    return np.array(times)


def env(n, tau):
    return np.exp(-np.arange(n) / (tau * RATE))


def add(out, at, sound):
    i = int(round(at * RATE))
    j = min(len(out), i + len(sound))
    if i < len(out):
        out[i:j] += sound[: j - i]


def click(f, level, dur=0.03):
    n = int(dur * RATE)
    return level * np.sin(2 * np.pi * f * np.arange(n) / RATE) * env(n, 0.006)


def kick(rng):
    n = int(0.25 * RATE)
    t = np.arange(n) / RATE
    freq = 50 + 90 * np.exp(-t / 0.03)
    return 0.9 * np.sin(2 * np.pi * np.cumsum(freq) / RATE) * env(n, 0.08)


def snare(rng):
    n = int(0.18 * RATE)
    noise = rng.standard_normal(n)
    tone = np.sin(2 * np.pi * 190 * np.arange(n) / RATE)
    return 0.35 * (noise * env(n, 0.05) + 0.5 * tone * env(n, 0.03))


def hat(rng):
    n = int(0.05 * RATE)
    noise = np.diff(rng.standard_normal(n + 1))
    return 0.08 * noise * env(n, 0.01)


def tone(f, dur, level):
    n = int(dur * RATE)
    t = np.arange(n) / RATE
    wave = sum((0.6 ** k) * np.sin(2 * np.pi * f * (k + 1) * t) for k in range(5))
    attack = np.minimum(1.0, np.arange(n) / (0.005 * RATE))
    return level * wave * attack * env(n, 0.25)


def render(kind, beats, per_bar, seed):
    rng = np.random.default_rng(seed)
    out = np.zeros(int(SECONDS * RATE))
    period = np.diff(beats, append=beats[-1] + (beats[-1] - beats[-2]))
    for i, (b, p) in enumerate(zip(beats, period)):
        pos = i % per_bar
        if kind == "click":
            add(out, b, click(1500 if pos == 0 else 1000, 0.8 if pos == 0 else 0.5))
        elif kind == "drums":
            if pos == 0 or (per_bar == 4 and pos == 2):
                add(out, b, kick(rng))
            else:
                add(out, b, snare(rng))
            add(out, b, hat(rng))
            add(out, b + p / 2, hat(rng))
        elif kind == "melody":
            # A bass note on each downbeat (the harmony changes per bar) and a
            # tune on the eighths with syncopated accents and some rests.
            bar = i // per_bar
            root = [110.0, 146.83, 123.47, 164.81][bar % 4]
            if pos == 0:
                add(out, b, tone(root / 2, p * per_bar * 0.9, 0.5))
            scale = [1.0, 9 / 8, 5 / 4, 4 / 3, 3 / 2, 5 / 3, 15 / 8, 2.0]
            for half in (0, 1):
                if rng.random() < 0.2:
                    continue  # a rest
                f = root * 2 * scale[rng.integers(0, len(scale))]
                level = 0.35 if half == 0 else (0.3 if rng.random() < 0.5 else 0.18)
                add(out, b + half * p / 2, tone(f, p / 2 * 0.95, level))
    return out


def main():
    out_dir = sys.argv[1]
    os.makedirs(os.path.join(out_dir, "snr10"), exist_ok=True)
    cases = []
    for bpm in (70, 90, 120, 150, 170):
        for kind in ("click", "drums", "melody"):
            cases.append((f"{kind}_{bpm}_44", kind, beat_times(bpm), 4))
    cases.append(("click_ramp_100to130_44", "click", beat_times(100, 130), 4))
    cases.append(("drums_ramp_90to120_44", "drums", beat_times(90, 120), 4))
    cases.append(("drums_change_90to120_44", "drums", beat_times(90, 120, change_at=15.0), 4))
    cases.append(("melody_change_100to140_44", "melody", beat_times(100, 140, change_at=15.0), 4))
    for bpm in (90, 140):
        cases.append((f"click_{bpm}_34", "click", beat_times(bpm), 3))
        cases.append((f"drums_{bpm}_34", "drums", beat_times(bpm), 3))
        cases.append((f"melody_{bpm}_34", "melody", beat_times(bpm), 3))
    # 6/8 counted in dotted quarters: two beats per bar.
    for bpm in (60, 80):
        cases.append((f"drums_{bpm}_68", "drums", beat_times(bpm), 2))
        cases.append((f"melody_{bpm}_68", "melody", beat_times(bpm), 2))
    for seed, (name, kind, beats, per_bar) in enumerate(cases):
        x = render(kind, beats, per_bar, seed)
        x = 0.7 * x / max(1e-9, np.max(np.abs(x)))
        noise = np.random.default_rng(1000 + seed).standard_normal(len(x))
        noise *= np.sqrt(np.mean(x**2) / 10.0) / np.sqrt(np.mean(noise**2))
        noisy = x + noise
        noisy = 0.9 * noisy / max(1e-9, np.max(np.abs(noisy)))
        steady = "ramp" not in name and "change" not in name
        for folder, signal in ((out_dir, x), (os.path.join(out_dir, "snr10"), noisy)):
            wavfile.write(os.path.join(folder, name + ".wav"), RATE, (signal * 32767).astype(np.int16))
            with open(os.path.join(folder, name + ".beats"), "w") as f:
                for i, b in enumerate(beats):
                    f.write(f"{b:.6f} {i % per_bar + 1}\n")
                f.write(f"steady {1 if steady else 0}\n")


if __name__ == "__main__":
    main()
