#!/usr/bin/python3
"""A look into the bar decoding of the beat network's downbeats on folders
of clips with beat truth (<clip>.wav beside <clip>.beats, as
bench/tempo/noisy_beats.py writes them): runs bench/beats_eval_tool with
--logits once per clip (kept in CACHE), then, per folder, the median
downbeat logit at the tracker's beats on true downbeats and on other beats
(and their distance in units of their spread), and the downbeat F of the
tracker beside the decoding replayed here with other settings
(--settings), so a setting can be chosen without a build per try. The
replay reads the logits at the tracker's final beats, the decoding itself
at the network's beats before refinement, so the two are close rather than
equal. Scored with mir_eval (F-measure at 70 ms).

    bar_study.py PROBE CACHE DIR... [--settings NAME=k:v,k:v ...] [--clips]
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys

import mir_eval
import numpy as np

# The truth reader of the beat graph's training (numpy, scipy and mido only).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from training.beat_net import read_truth  # noqa: E402

FPS = 50.0
# The shipped decoding: downbeat logit less `bias`; a break of the count
# costs `slip` between beats whose beat logit is `conf` or more, `slip_weak`
# beside one under it and `slip_irregular` after an interval more than
# `irregular` off the median of the 2 * `span` + 1 around it; logits read as
# the largest within `frames` of a beat. Tried beside it: `scale` (logits in
# units of the piece's own spread), `half` and `half_level` (bars of two
# whose weaker half has a median under `half` of the stronger one's and
# under `half_level` kept as bars of four). Once the bar length is chosen on
# the logits alone (`low_fixed`), the onsets of the network input's lowest
# bands (column `low_col` of the probe's dump: 2, 3, 4 for the 4, 8, 12
# lowest), read as the largest within `low_frames` of a beat, less their
# median over the beats, in units of their spread and clipped at `low_clip`,
# join the logits weighed `low`, and the bar phase is decoded again. Tried
# beside it: the onsets against the mean of the `low_local` beats on either
# side, on a log scale (`low_log`), the mean over the same beat of the
# `low_bars` bars on either side, and the length chosen with them. With
# `band_n` > 0 the onsets are made here from the probe's dump of the input's
# lowest bands instead (its columns 5 on): the `band_n` lowest, each less
# `floor_gain` times its floor (the `floor_share` quantile of its magnitude
# over the piece, or over the `floor_win` frames on either side), each
# band's rise weighed by its level over that floor (`snr`: 0 none, 1 the
# log of its median over its floor, 2 that clipped at 0 and squared), and
# the rise taken over `rise_span` frames.
DEFAULT = dict(bias=1.0, slip=6.0, slip_irregular=0.5, irregular=0.2, span=8, frames=2,
               scale=0.0, lengths=(2, 3, 4), conf=2.0, slip_weak=3.0, half=0.0, half_level=3.0,
               low=2.0, low_col=3, low_frames=2, low_clip=3.0, low_local=0, low_log=0,
               low_fixed=1, low_bars=0, band_n=0, floor_share=0.1, floor_win=0, floor_gain=1.0,
               snr=0, rise_span=1, adapt=0.0)


def band_onsets(logits, s):
    """The low bands' onset strength per frame, made from the dumped bands."""
    n = int(s["band_n"])
    L = logits[:, 5:5 + n]
    m = np.expm1(L) / 1000.0
    if s["floor_gain"] > 0:
        if s["floor_win"] > 0:
            import scipy.ndimage
            w = int(s["floor_win"])
            floor = scipy.ndimage.percentile_filter(m, 100 * s["floor_share"], size=(2 * w + 1, 1),
                                                    mode="nearest")
        else:
            floor = np.quantile(m, s["floor_share"], axis=0)[None, :] * np.ones_like(m)
    else:
        floor = np.zeros_like(m)
    lifted = np.log1p(1000.0 * np.maximum(m - s["floor_gain"] * floor, 0.0))
    k = int(s["rise_span"])
    rise = np.zeros_like(lifted)
    rise[k:] = np.maximum(lifted[k:] - np.max(np.stack([lifted[k - j:len(lifted) - j]
                                                          for j in range(1, k + 1)]), axis=0), 0)
    if s["snr"] > 0:
        ref = np.maximum(np.median(floor, axis=0), 1e-9)
        w = np.log(np.maximum(np.median(m, axis=0), 1e-12) / ref)
        if s["snr"] >= 2:
            w = np.maximum(w, 0) ** 2
        w = np.maximum(w, 0)
        if np.sum(w) <= 0:
            w = np.ones_like(w)
        rise = rise * w[None, :]
    return np.sum(rise, axis=1)


def run_clip(probe, wav, cache):
    key = os.path.join(cache, wav.replace("/", "_").strip("_"))
    if not os.path.exists(key + ".out"):
        logits = key + ".logits"
        env = dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="1")
        p = subprocess.run([probe, wav, "--logits", logits], capture_output=True, text=True,
                           env=env)
        with open(key + ".err", "w") as f:
            f.write(p.stderr)
        with open(key + ".out", "w") as f:
            f.write(p.stdout)
    beats, flags = [], []
    for line in open(key + ".out"):
        a, b = line.split()
        if a == "tempo":
            continue
        beats.append(float(a))
        flags.append(b == "1")
    neural = "tracker beat_this" in open(key + ".err").read()
    logits = np.loadtxt(key + ".logits", ndmin=2)
    return np.array(beats), np.array(flags, dtype=bool), logits, neural


def logit_at(logits, t, frames):
    c = int(np.clip(np.floor(t * FPS + 0.5), 0, len(logits) - 1))
    return float(np.max(logits[max(c - frames, 0):min(c + frames, len(logits) - 1) + 1]))


def irregular_of(b, s):
    n = len(b)
    out = np.zeros(n, dtype=bool)
    d = np.diff(b)
    for k in range(len(d)):
        w = d[max(0, k - s["span"]):min(len(d), k + s["span"] + 1)]
        m = float(np.median(w))
        out[k + 1] = not (m > 0 and abs(d[k] / m - 1.0) <= s["irregular"])
    return out


def decode(values, irregular, length, s, weak=None):
    n = len(values)
    score = np.zeros(length)
    from_ = np.zeros((n, length), dtype=int)
    score[0] = values[0] - s["bias"]
    for i in range(1, n):
        slip = s["slip_irregular"] if irregular[i] else s["slip"]
        if weak is not None and weak[i] and not irregular[i]:
            slip = s["slip_weak"]
        nxt = np.zeros(length)
        for p in range(length):
            follows = (p + length - 1) % length
            best, qb = -1e300, 0
            for q in range(length):
                v = score[q] if q == follows else score[q] - slip
                if v > best:
                    best, qb = v, q
            from_[i, p] = qb
            nxt[p] = best + (values[i] - s["bias"] if p == 0 else 0.0)
        score = nxt
    p = int(np.argmax(score))
    total = float(score[p])
    pos = np.zeros(n, dtype=int)
    for i in range(n - 1, -1, -1):
        pos[i] = p
        if i > 0:
            p = from_[i, p]
    return total, pos


def replay(beats, logits, s):
    if len(beats) < 4:
        return np.zeros(len(beats), dtype=bool)
    v = np.array([logit_at(logits[:, 1], t, s["frames"]) for t in beats])
    conf = np.array([logit_at(logits[:, 0], t, s["frames"]) for t in beats])
    weak = np.minimum(conf, np.roll(conf, 1)) < s["conf"]
    irr = irregular_of(beats, s)
    lengths = s["lengths"]
    if s["low_fixed"]:  # the bar length chosen on the logits alone
        lengths = (max(lengths, key=lambda n: decode(v, irr, n, s, weak)[0]),)
    if s["low"] > 0 and logits.shape[1] > int(s["low_col"]):
        # the onset strength of the lowest bands at each beat, in units of its
        # spread over the piece's beats, added to the downbeat logits
        col = band_onsets(logits, s) if s["band_n"] > 0 else logits[:, int(s["low_col"])]
        lo = np.array([logit_at(col, t, int(s["low_frames"])) for t in beats])
        if s["low_log"]:
            lo = np.log(lo + s["low_log"] * (np.median(lo) + 1e-9))
        k = int(s["low_local"])
        if k > 0:  # against the mean of the k beats on either side
            pad = np.pad(lo, k, mode="edge")
            near = (np.convolve(pad, np.ones(2 * k + 1), "valid") - lo) / (2 * k)
            lo = lo - near
        z = (lo - np.median(lo)) / (np.std(lo) + 1e-9)
        z = np.clip(z, -s["low_clip"], s["low_clip"])
        kb = int(s["low_bars"])
        if kb > 0 and len(lengths) == 1:  # the mean over the same beat of the bars around
            n, L = len(z), lengths[0]
            z = np.array([np.mean([z[j] for j in range(i - kb * L, i + kb * L + 1, L)
                                   if 0 <= j < n]) for i in range(n)])
        weight = s["low"]
        if s["adapt"] > 0:
            # more weight where the logits tell the downbeats from the other
            # beats less well: their spread over the piece's beats
            weight = weight * max(1.0, s["adapt"] / (np.std(v) + 1e-9))
        v = v + weight * z
    if s["scale"] > 0:  # the bias in units of the spread of the piece's logits
        v = (v - np.median(v)) / (np.std(v) + 1e-9) * s["scale"]
    best, best_pos, best_length, four = -1e300, None, 0, None
    for length in lengths:
        total, pos = decode(v, irr, length, s, weak)
        if length == 4:
            four = pos
        if total > best:
            best, best_pos, best_length = total, pos, length
    if best_length == 2 and s["half"] > 0:
        # bars of four whose half bar the network also marks, but weakly:
        # every other downbeat of the bars of two
        idx = np.nonzero(best_pos == 0)[0]
        if len(idx) >= 4:
            m = [float(np.median(v[idx[0::2]])), float(np.median(v[idx[1::2]]))]
            k = 0 if m[0] >= m[1] else 1
            hi, lo = m[k], m[1 - k]
            if hi > 0 and lo < s["half"] * hi and lo < s["half_level"]:
                keep = np.zeros(len(best_pos), dtype=bool)
                keep[idx[k::2]] = True
                return keep
    return best_pos == 0


def f(ref, est):
    ref = mir_eval.beat.trim_beats(ref)
    est = mir_eval.beat.trim_beats(est) if len(est) else est
    return mir_eval.beat.f_measure(ref, est) if len(est) else 0.0


def parse_settings(texts):
    out = [("default", dict(DEFAULT))]
    for t in texts:
        name, _, body = t.partition("=")
        s = dict(DEFAULT)
        for kv in filter(None, body.split(",")):
            k, v = kv.split(":")
            s[k] = tuple(int(x) for x in v.split("/")) if k == "lengths" else float(v)
        s["span"], s["frames"] = int(s["span"]), int(s["frames"])
        out.append((name, s))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("cache")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--settings", nargs="*", default=[])
    ap.add_argument("--clips", action="store_true", help="one line per clip")
    args = ap.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    settings = parse_settings(args.settings)
    summary = {}
    for folder in args.dirs:
        names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".wav"))
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            runs = list(pool.map(lambda n: run_clip(args.probe, os.path.join(folder, n + ".wav"),
                                                    args.cache), names))
        rows = []
        for name, (beats, flags, logits, neural) in zip(names, runs):
            rb, rd = read_truth(os.path.join(folder, name))
            row = dict(name=name, beat=f(rb, beats), probe=f(rd, beats[flags]), neural=neural)
            # logits at beats within 70 ms of a true downbeat and of another true beat
            near = lambda ref, t: len(ref) and np.min(np.abs(ref - t)) <= 0.07
            on = [logit_at(logits[:, 1], t, 2) for t in beats if near(rd, t)]
            off = [logit_at(logits[:, 1], t, 2) for t in beats if near(rb, t) and not near(rd, t)]
            row["on"] = statistics.median(on) if on else float("nan")
            row["off"] = statistics.median(off) if off else float("nan")
            row["sep"] = (row["on"] - row["off"]) / (np.std(on + off) + 1e-9) if on and off else 0
            for sname, s in settings:
                row[sname] = f(rd, beats[replay(beats, logits, s)]) if neural else row["probe"]
            rows.append(row)
        m = lambda k: statistics.fmean(r[k] for r in rows)
        line = (f"{os.path.basename(os.path.normpath(folder)):12} n={len(rows):3d} beat {m('beat'):.3f} "
                f"probe-df {m('probe'):.3f} logit on {np.nanmedian([r['on'] for r in rows]):6.2f} "
                f"off {np.nanmedian([r['off'] for r in rows]):6.2f} sep {m('sep'):5.2f} | " +
                " ".join(f"{n} {m(n):.3f}" for n, _ in settings))
        print(line, flush=True)
        summary[folder] = {n: m(n) for n, _ in settings}
        if args.clips:
            for r in rows:
                print(f"   {r['name']:34} beat {r['beat']:.3f} df {r['probe']:.3f} on {r['on']:6.2f} "
                      f"off {r['off']:6.2f} sep {r['sep']:5.2f} " +
                      " ".join(f"{r[n]:.3f}" for n, _ in settings))
    print("mean over folders: " + " ".join(
        f"{n} {statistics.fmean(v[n] for v in summary.values()):.3f}" for n, _ in settings))


if __name__ == "__main__":
    main()
