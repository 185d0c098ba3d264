#!/usr/bin/python3
"""Our own noisy note material for choosing the rules of note detection in
noise: every clip of a folder of sets with note truth (the instrument phrases
of instrument_phrases.py, DIR/<set>/<clip>.wav beside <clip>.notes.txt) mixed
at a set SNR with noises made here: babble of several espeak-ng voices
speaking texts of our own, mains hum with its harmonics and a buzz, and brown
noise with a slow swell. The SNR is taken over the clip's active samples
(frames within 30 dB of its loudest). Every mix is a pure function of its
clip's name and the seed.

    noisy_phrases.py --sets DIR --out OUT [--snr 10] [--seed 7]

writes OUT/<noise><snr>/<set>-<clip>.wav beside its .notes.txt, a layout
that notes_eval.py and instrument_phrases.py --score read (one set per
noise).
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import zlib

import numpy as np
import soundfile
from scipy import signal

VOICES = ["en-gb-scotland", "en-us-nyc", "en-029+f2", "pl", "pt+m2", "sv+f4", "cs", "fi+m4",
          "da+f1", "hu"]
TEXTS = ["a long train of grey carts rolled slowly past the mill on the hill",
         "nobody knew where the old map had gone after the summer fair ended",
         "twenty seven boxes of apples were carried up the narrow stairs by noon",
         "she asked whether the bridge would open again before the end of march",
         "our neighbours painted their fence green and planted roses along it"]


def frame_levels(x, hop):
    n = len(x) // hop
    return np.sqrt(np.mean(x[:n * hop].reshape(n, hop) ** 2, axis=1) + 1e-20)


def active_power(x, rate):
    level = frame_levels(x, int(0.05 * rate))
    on = level >= level.max() * 10 ** (-30 / 20)
    return float(np.mean(level[on] ** 2))


def babble(rng, n, rate, scratch, voices=5):
    out = np.zeros(n)
    for k in range(voices):
        voice = VOICES[int(rng.integers(0, len(VOICES)))]
        text = " ".join(TEXTS[int(rng.integers(0, len(TEXTS)))] for _ in range(3))
        wav = os.path.join(scratch, f"voice{k}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(130, 200))),
                        "-p", str(int(rng.integers(15, 85))), "-w", wav, text],
                       check=True, capture_output=True)
        y, r = soundfile.read(wav, dtype="float64", always_2d=True)
        y = signal.resample_poly(y.mean(axis=1), rate, r)
        y = y / (np.sqrt(np.mean(y ** 2)) + 1e-12)
        y = np.roll(np.tile(y, n // len(y) + 2), int(rng.integers(0, len(y))))[:n]
        out += y * float(rng.uniform(0.6, 1.4))
    return out


def hum(rng, n, rate):
    mains = float(rng.choice([50.0, 60.0]))
    t = np.arange(n) / rate
    y = np.zeros(n)
    for h in range(1, 13):
        amp = (1.0 if h % 2 else 0.4) / h ** 0.8
        y += amp * np.sin(2 * np.pi * mains * h * t + rng.uniform(0, 6))
    return y + 0.08 * rng.normal(0, 1, n)


def brown(rng, n, rate):
    y = signal.lfilter([1.0], [1.0, -0.996], rng.normal(0, 1, n))
    y = signal.lfilter([1, -1], [1, -0.998], y)
    t = np.arange(n) / rate
    return y * (1 + 0.4 * np.sin(2 * np.pi * 0.15 * t + rng.uniform(0, 6)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--snr", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--noises", default="babble,hum,brown")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        for kind in args.noises.split(","):
            folder = os.path.join(args.out, f"{kind}{args.snr:g}")
            os.makedirs(folder, exist_ok=True)
            for set_name in sorted(os.listdir(args.sets)):
                src = os.path.join(args.sets, set_name)
                if not os.path.isdir(src):
                    continue
                for f in sorted(os.listdir(src)):
                    if not f.endswith(".wav"):
                        continue
                    clip = f[:-4]
                    rng = np.random.default_rng([args.seed, zlib.crc32(f"{kind}/{clip}".encode())])
                    x, rate = soundfile.read(os.path.join(src, f), dtype="float64",
                                             always_2d=True)
                    x = x.mean(axis=1)
                    noise = {"babble": lambda: babble(rng, len(x), rate, scratch),
                             "hum": lambda: hum(rng, len(x), rate),
                             "brown": lambda: brown(rng, len(x), rate)}[kind]()
                    gain = np.sqrt(active_power(x, rate) /
                                   (np.mean(noise ** 2) * 10 ** (args.snr / 10)))
                    y = x + gain * noise
                    y *= 0.5 / (np.max(np.abs(y)) + 1e-12)
                    name = f"{set_name}-{clip}"
                    soundfile.write(os.path.join(folder, name + ".wav"), y.astype(np.float32),
                                    rate, subtype="PCM_16")
                    shutil.copyfile(os.path.join(src, clip + ".notes.txt"),
                                    os.path.join(folder, name + ".notes.txt"))


if __name__ == "__main__":
    main()
