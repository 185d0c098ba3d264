#!/usr/bin/python3
"""Our own noisy beat material for choosing the rules of beat decoding in
noise: every clip of some folders with beat truth (<clip>.wav beside
<clip>.beats, "<seconds> <beat in bar>" lines, as bench/tempo/beat_material.py
and training/beat_material.py write them) with a stretch of the noise alone
before and after the music (0.5 to 4 s each, as a recording made in a noisy
room begins and ends) and mixed at a set SNR with the noises of
bench/notes/noisy_phrases.py: babble of espeak-ng voices speaking texts of
our own, mains hum with its harmonics and brown noise with a slow swell. The
SNR is taken over the clip's active samples. Every mix is a pure function of
its clip's name and the seed.

    noisy_beats.py --out OUT [--snr 10] [--seed 11] [--noises babble,hum,brown] DIR...

writes OUT/<noise><snr>/<folder>-<clip>.wav beside its .beats (the truth
moved by the lead-in), and OUT/clean/ with the same padding in silence.
"""

import argparse
import os
import sys
import tempfile
import zlib

import numpy as np
import soundfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notes"))
import noisy_phrases  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--out", required=True)
    parser.add_argument("--snr", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--noises", default="babble,hum,brown")
    args = parser.parse_args()
    kinds = ["clean"] + args.noises.split(",")
    with tempfile.TemporaryDirectory() as scratch:
        for folder in args.folders:
            tag = os.path.basename(os.path.normpath(folder))
            for f in sorted(os.listdir(folder)):
                if not f.endswith(".wav") or not os.path.exists(os.path.join(folder, f[:-4] + ".beats")):
                    continue
                clip = f[:-4]
                x, rate = soundfile.read(os.path.join(folder, f), dtype="float64", always_2d=True)
                x = x.mean(axis=1)
                pad_rng = np.random.default_rng([args.seed, zlib.crc32(f"{tag}/{clip}".encode())])
                lead, tail = (int(pad_rng.uniform(0.5, 4.0) * rate) for _ in range(2))
                padded = np.concatenate([np.zeros(lead), x, np.zeros(tail)])
                lines = []
                with open(os.path.join(folder, clip + ".beats")) as src:
                    for line in src:
                        p = line.split()
                        if len(p) == 2 and p[0] != "steady":
                            lines.append(f"{float(p[0]) + lead / rate:.6f} {p[1]}")
                        else:
                            lines.append(line.strip())
                for kind in kinds:
                    out = os.path.join(args.out, "clean" if kind == "clean" else f"{kind}{args.snr:g}")
                    os.makedirs(out, exist_ok=True)
                    y = padded
                    if kind != "clean":
                        rng = np.random.default_rng([args.seed, zlib.crc32(f"{kind}/{tag}/{clip}".encode())])
                        n = len(padded)
                        noise = {"babble": lambda: noisy_phrases.babble(rng, n, rate, scratch),
                                 "hum": lambda: noisy_phrases.hum(rng, n, rate),
                                 "brown": lambda: noisy_phrases.brown(rng, n, rate)}[kind]()
                        gain = np.sqrt(noisy_phrases.active_power(x, rate) /
                                       (np.mean(noise ** 2) * 10 ** (args.snr / 10)))
                        y = padded + gain * noise
                    y = y * (0.5 / (np.max(np.abs(y)) + 1e-12))
                    name = f"{tag}-{clip}"
                    soundfile.write(os.path.join(out, name + ".wav"), y.astype(np.float32), rate,
                                    subtype="PCM_16")
                    with open(os.path.join(out, name + ".beats"), "w") as dst:
                        dst.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
