#!/usr/bin/python3
"""Level at legato octave leaps under PSOLA shifts, through the CLI: a
220 <-> 440 Hz tone of ten 1/k harmonics (0.6 s notes), detected, its notes
shifted by -300 / +300 / +700 cents with the PSOLA engine and rendered. Per
shift and build: the largest rise above and fall below the two neighbouring
notes' levels within 80 ms of each leap (windows of two periods of the
shifted low note), the largest departure from the source's level there, and
each note's level against the source's.

    leap_level.py WORK label=CLI[,label=CLI...] [shifts]
"""
import subprocess, sys, os, json
import numpy as np
from scipy.io import wavfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
RATE = 44100
NOTE = 0.6
PAD = 0.3
FREQS = [220, 440, 220, 440, 220]
WIN = float(os.environ.get("WIN", "0.010"))
NEAR = 0.080

def make(path):
    n = int(NOTE * RATE)
    f = np.concatenate([np.full(n, fr, float) for fr in FREQS])
    ph = 2 * np.pi * np.cumsum(f) / RATE
    x = sum(np.sin(k * ph) / k for k in range(1, 11))
    x *= 0.3 / np.sqrt(np.mean(x ** 2))
    ramp = int(0.02 * RATE)
    x[:ramp] *= np.linspace(0, 1, ramp)
    x[-ramp:] *= np.linspace(1, 0, ramp)
    pad = np.zeros(int(PAD * RATE))
    x = np.concatenate([pad, x, pad])
    wavfile.write(path, RATE, (x * 32767).astype(np.int16))
    return [PAD + NOTE * (i + 1) for i in range(len(FREQS) - 1)]

def levels(y, c):
    # two periods of the low note, four of the high one, as shifted
    w = int(round(2 * RATE / (FREQS[0] * 2 ** (c / 1200))))
    e = np.convolve(y.astype(float) ** 2, np.ones(w) / w, mode="same")
    return 10 * np.log10(e + 1e-20)

def measure(y, leaps, c, src_level):
    L = levels(y, c)
    res = []
    global DEV
    DEV = max(np.abs(L[int((t - NEAR) * RATE):int((t + NEAR) * RATE)] - src_level).max() for t in leaps)
    for i, to in enumerate(leaps):
        seg = lambda a, b: L[int((to + a) * RATE):int((to + b) * RATE)]
        ref_b = np.median(seg(-0.25, -0.12)); ref_a = np.median(seg(0.12, 0.25))
        near = seg(-NEAR, NEAR)
        res.append((FREQS[i], FREQS[i + 1], max(0.0, near.max() - max(ref_b, ref_a)),
                    max(0.0, min(ref_b, ref_a) - near.min())))
    return res

def run(*a):
    r = subprocess.run(list(a), capture_output=True, text=True)
    if r.returncode: raise RuntimeError(r.stderr + r.stdout)
    return r.stdout

def main():
    work = sys.argv[1]
    tools = [t.split("=", 1) for t in sys.argv[2].split(",")]
    shifts = [int(s) for s in sys.argv[3].split(",")] if len(sys.argv) > 3 else [-300, 300, 700]
    engine = os.environ.get("ENGINE", "psola")
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, "leaps.wav")
    leaps = make(src)
    global SRC
    _, x = wavfile.read(src); x = x.astype(float) / 32768
    SRC = 10 * np.log10(np.mean(x[int(0.5 * RATE):int(0.8 * RATE)] ** 2))
    print(f"| shift | tool | 220->440 bump / dip dB | 440->220 bump / dip dB |  ({engine})")
    for c in shifts:
        for label, tool in tools:
            proj = os.path.join(work, f"{label}_{c}.norvane-vantone")
            if os.path.exists(proj): os.remove(proj)
            run(tool, "detect", src, "--project", proj)
            if engine != "auto":
                run(tool, "source.set_params", "--project", proj, "--save", "--args",
                    json.dumps({"params": {"engine": engine}}))
            if c: run(tool, "note.set_pitch", "--project", proj, "--save", "--select", "all",
                "--offset_cents", str(c))
            out = os.path.join(work, f"leaps_{c}_{label}.wav")
            run(tool, "render", "--project", proj, "--out", out)
            _, y = wavfile.read(out)
            if y.ndim > 1: y = y.mean(axis=1)
            r = measure(y.astype(float) / (32768.0 if y.dtype == np.int16 else 1.0), leaps, c, SRC)
            if os.environ.get("PER"): print(label, c, [(a, b, round(u, 2), round(d, 2)) for a, b, u, d in r])
            up = [x for x in r if x[0] < x[1]]; dn = [x for x in r if x[0] > x[1]]
            f = lambda v: f"{max(x[2] for x in v):.2f} / {max(x[3] for x in v):.2f}"
            notes = " ".join(f"{10 * np.log10(np.mean((y[int((PAD + NOTE * k + 0.15) * RATE):int((PAD + NOTE * k + 0.45) * RATE)] / (32768.0 if y.dtype == np.int16 else 1.0)) ** 2)) - SRC:+.1f}" for k in range(len(FREQS)))
            print(f"| {c:+d} | {label} | {f(up)} | {f(dn)} | {DEV:.2f} | {notes} |", flush=True)

main()
