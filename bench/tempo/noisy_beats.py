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

The kind "mains" is a mains hum that hum of bench/notes/noisy_phrases.py is
not: its harmonic mix is drawn per clip (a transformer's hum, strongest at
twice the mains frequency, with few harmonics; a rectifier's or a dimmer's
buzz, with harmonics up to 2 kHz; a ground loop's uneven mix), its level
swells and its harmonics drift apart slowly, and the mains frequency
wanders a little.

The kind "offhum" is a steady mains hum of many harmonics, each a little off
the exact multiple of the mains frequency (the harmonics of a supply come
from several loads, not one oscillator): where two harmonics share a band of
the analysis, their sum beats slowly, a few tenths of a hertz, so the band's
floor rises and falls at about the pace of a bar while the hum's level and
mix stay put.

The kind "swell" is a brown noise that swells as passing traffic does: its
level rises and falls by 40 to 60 % over 3.5 to 7 s, a few bars, and its
rumble reaches lower than brown's (the integrator's corner at 15 to 30 Hz,
the cut of the steady part at 5 to 15 Hz, both drawn per clip), so at each
beat the level of its 10 ms frames moves by more than at the pace of the
music.

With --pad S the noise alone before and after the music lasts up to S
seconds (0.5 to 4 by default; --pad 0 mixes the noise over the clip only,
as a recording cut to the music).

    noisy_beats.py --out OUT [--snr 10] [--seed 11] [--pad 4] [--noises babble,hum,brown,mains,offhum,swell] DIR...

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
from scipy import signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notes"))
import noisy_phrases  # noqa: E402


def mains(rng, n, rate):
    """A mains hum of varied harmonic mix whose level and mix drift slowly."""
    f0 = float(rng.choice([50.0, 60.0]))
    t = np.arange(n) / rate
    kind = rng.choice(["transformer", "buzz", "loop"])
    top = {"transformer": 6, "buzz": int(2000 // f0), "loop": 16}[kind]
    h = np.arange(1, top + 1)
    if kind == "transformer":
        amp = np.where(h == 2, 1.0, 0.5 / h)
    elif kind == "buzz":
        odd = rng.uniform(0.3, 1.0)  # the even harmonics against the odd ones
        amp = np.where(h % 2 == 1, 1.0, odd) / h ** rng.uniform(0.4, 1.0)
    else:
        amp = rng.uniform(0.1, 1.0, len(h)) / h ** 0.5
    # the mains frequency wanders by a few hundredths of a hertz
    wander = np.cumsum(rng.normal(0, 1, n // 4800 + 2))
    wander = np.interp(t, np.arange(len(wander)) * 4800 / rate, 0.03 * wander / (np.std(wander) + 1e-9))
    phase = 2 * np.pi * np.cumsum(f0 + wander) / rate
    y = np.zeros(n)
    for k, a in zip(h, amp):
        drift = 1 + rng.uniform(0.1, 0.5) * np.sin(2 * np.pi * rng.uniform(0.02, 0.2) * t + rng.uniform(0, 6))
        y += a * drift * np.sin(k * phase + rng.uniform(0, 6))
    swell = 1 + rng.uniform(0.2, 0.6) * np.sin(2 * np.pi * rng.uniform(0.03, 0.3) * t + rng.uniform(0, 6))
    y = y * swell
    return y + 0.03 * np.sqrt(np.mean(y ** 2)) * rng.normal(0, 1, n)


def offhum(rng, n, rate):
    """A steady hum whose harmonics each sit a little off the exact multiple."""
    f0 = float(rng.choice([50.0, 60.0]))
    t = np.arange(n) / rate
    top = int(rng.integers(11, 19))
    even = rng.uniform(0.3, 0.8)  # the even harmonics against the odd ones
    fall = rng.uniform(0.5, 0.9)
    off = rng.uniform(0.0003, 0.001)  # each harmonic's relative offset, its spread
    y = np.zeros(n)
    for k in range(1, top + 1):
        if k * f0 >= 0.45 * rate:
            break
        a = (1.0 if k % 2 else even) / k ** fall
        y += a * np.sin(2 * np.pi * f0 * k * (1 + off * rng.normal()) * t + rng.uniform(0, 6))
    return y + rng.uniform(0.02, 0.08) * rng.normal(0, 1, n)


def swell(rng, n, rate):
    """A brown noise reaching low, whose level swells by about half over a few bars."""
    corner = rng.uniform(15.0, 30.0)  # Hz, the integrator's
    cut = rng.uniform(5.0, 15.0)  # Hz, below which the steady part is taken off
    y = signal.lfilter([1.0], [1.0, -(1 - 2 * np.pi * corner / rate)], rng.normal(0, 1, n))
    y = signal.lfilter([1, -1], [1, -(1 - 2 * np.pi * cut / rate)], y)
    t = np.arange(n) / rate
    depth = rng.uniform(0.4, 0.6)
    period = rng.uniform(3.5, 7.0)
    return y * (1 + depth * np.sin(2 * np.pi * t / period + rng.uniform(0, 6)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--out", required=True)
    parser.add_argument("--snr", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--noises", default="babble,hum,brown")
    parser.add_argument("--pad", type=float, default=4.0,
                        help="the longest stretch of noise alone before and after the music, s")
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
                lead, tail = (int(pad_rng.uniform(min(0.5, args.pad), args.pad) * rate)
                              for _ in range(2))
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
                                 "brown": lambda: noisy_phrases.brown(rng, n, rate),
                                 "mains": lambda: mains(rng, n, rate),
                                 "offhum": lambda: offhum(rng, n, rate),
                                 "swell": lambda: swell(rng, n, rate)}[kind]()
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
