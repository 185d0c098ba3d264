"""Contour error and harmonicity of rendered pitch shifts, ours beside Praat's
overlap-add on the same files, Praat judging both.

Each file is shifted by -700, -300, +300 and +700 cents by our default render
(bench/render_eval_tool without --engine: the source's own engine choice),
optionally by named engines of ours, and by Praat's Manipulation resynthesis
(overlap-add, the pitch tier multiplied by the ratio). Praat's To Pitch reads
the source and every render; the contour error is the mean absolute cents of
a render's f0 against the source's f0 times the ratio, on the source's frames
that are voiced at least 30 ms from an unvoiced frame and voiced in every
render of that file and shift (the same frames for all rows). Our render is
read through its own time map (the output position of each source frame:
the attack protection moves attacks by design, by up to some 50 ms, and
stretches the note after them a little); Praat's keeps the source's time
axis. Harmonicity is Praat's To Harmonicity
(cc) mean of the render minus the source's.

Sets:
  own       the generated source-filter vowels and phrase of render_eval.py
            (what thresholds are chosen on)
  held-out  vowels no generator of ours made: espeak-ng voices holding a
            vowel, and the General MIDI sound font's sampled voices (choir
            aahs, voice oohs) holding notes through fluidsynth
  own-sampled  made the held-out set's way from none of its voices (other
            espeak-ng voices and vowels; the sound font's ensemble strings,
            reeds, brass, bowed strings, and its synth voice and solo vox,
            whose samples are not the choir's or the voices'): sampled material to develop on
            without reading the held-out set

usage: /usr/bin/python3 contour_eval.py PROBE WORKDIR [--set own|held-out]
           [--engines default,psola,...] [--before PROBE] [--shifts -700,300]
           [--only FILE-SUBSTRING] [--frames FILE-SUBSTRING]
--before adds a row "before": the default render of another build of the
probe (e.g. the tree before a change), in the same run. --only keeps the
files whose name holds the substring; --frames prints the per-frame errors
(source seconds, then each row) of such files at each shift.
"""
import argparse
import os
import re
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_eval  # noqa: E402  (the generated signals and the Praat peer)

SHIFTS = [-700, -300, 300, 700]
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
GROSS_CENTS = 50.0

PRAAT_JUDGE = """form judge
  sentence in
  sentence out
endform
s = Read from file: in$
p = To Pitch: 0.01, 75, 800
n = Get number of frames
writeFile: out$, ""
for i to n
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  appendFileLine: out$, "p ", t, " ", f
endfor
selectObject: s
h = To Harmonicity (cc): 0.01, 75, 0.1, 1.0
hm = Get mean: 0, 0
appendFileLine: out$, "hnr ", hm
"""


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + "\n" + r.stderr)
    return r


def write_wav16(path, x, rate):
    wavfile.write(path, rate, np.round(np.clip(x, -1, 1) * 32767).astype(np.int16))


# --- material ----------------------------------------------------------------


def jittered_f0(base, seconds, pad, jitter, seed, drift_cents=0.0):
    """An f0 curve at the render evaluation's rate: `base` Hz held for
    `seconds` between pads of silence, each period's frequency moved at
    random by `jitter` (a share, Gaussian) and a slow random drift of about
    `drift_cents`."""
    sr = render_eval.SR
    rng = np.random.default_rng(seed)
    n = int((seconds + 2 * pad) * sr)
    t = np.arange(n) / sr
    inside = (t >= pad) & (t < pad + seconds)
    slow = np.cumsum(rng.standard_normal(n // 2400 + 2))
    slow = drift_cents * (slow - slow.mean()) / max(np.abs(slow).max(), 1e-9)
    cents = np.interp(t, np.arange(len(slow)) * 2400 / sr, slow)
    f0 = base * 2 ** (cents / 1200)
    # One random factor per period of the base.
    period = int(sr / base)
    steps = 1 + jitter * rng.standard_normal(n // period + 2)
    f0 = f0 * np.repeat(steps, period)[:n]
    return np.where(inside, f0, 0.0)


def own_set(work):
    """The render evaluation's generated signals, and made here the same way
    two vowels with period-to-period jitter and slow drift and a chorus of
    three such voices a few cents apart."""
    paths = []
    sigs = {n: x for n, (x, _, _) in render_eval.make_signals().items()}
    f = jittered_f0(196.0, 2.0, 0.3, 0.004, 11, 20.0)
    sigs["jitter_a_196"] = render_eval.synth(f, [800, 1150, 2900, 3900], [80, 90, 120, 130], 11)
    f = jittered_f0(131.0, 2.0, 0.3, 0.006, 12, 30.0)
    sigs["jitter_o_131"] = render_eval.synth(f, [450, 800, 2830, 3500], [70, 80, 110, 130], 12)
    chorus = 0
    for k, cents in enumerate([-9.0, 0.0, 7.0]):
        f = jittered_f0(165.0 * 2 ** (cents / 1200), 2.0, 0.3, 0.003, 20 + k, 12.0)
        chorus = chorus + render_eval.synth(f, [700, 1200, 2600, 3300], [80, 90, 120, 130], 20 + k)
    sigs["chorus_a_165"] = 0.5 * chorus / np.abs(chorus).max()
    for name, x in sigs.items():
        p = os.path.join(work, f"own-{name}.wav")
        write_wav16(p, x, render_eval.SR)
        paths.append(p)
    return paths


# espeak-ng voices holding one vowel (its phoneme mnemonics), at a slow rate
# and a few base pitches; the synthesiser's own intonation moves the f0.
ESPEAK = [("en+m3", "A:", 35), ("en+f3", "A:", 50), ("de", "o:", 40), ("fr", "a", 55),
          ("nl", "i:", 45), ("en-gb-x-rp+f4", "u:", 60), ("es+f2", "e", 50), ("it+m5", "o", 30)]
# General MIDI sampled voices: (program, key)
SAMPLED = [(52, 48), (52, 57), (52, 64), (53, 50), (53, 60), (53, 67)]


def fluid_note(path, program, key, scratch):
    import mido
    mid = os.path.join(scratch, "note.mid")
    f = mido.MidiFile(ticks_per_beat=480)
    t = mido.MidiTrack()
    f.tracks.append(t)
    t.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    t.append(mido.Message("program_change", channel=0, program=program, time=0))
    t.append(mido.Message("note_on", channel=0, note=key, velocity=100, time=240))
    t.append(mido.Message("note_off", channel=0, note=key, velocity=0, time=1680))
    t.append(mido.MetaMessage("end_of_track", time=480))
    f.save(mid)
    raw = os.path.join(scratch, "note.wav")
    run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE), "-F", raw,
         FONT, mid])
    run(["sox", raw, "-b", "16", "-c", "1", path, "trim", "0", "2.6", "norm", "-3"])


# The same ways with voices, vowels and programs the held-out set does not
# use: development material.
OWN_ESPEAK = [("en-us+m2", "i:", 45), ("pt+f1", "a", 50), ("pl+m4", "o", 40),
              ("sv+f5", "u:", 55), ("en+m7", "O:", 35), ("de+f2", "e:", 55),
              ("fi", "a", 45), ("en+f2", "3:", 50)]
OWN_SAMPLED = [(48, 55), (48, 64), (49, 60), (42, 48), (68, 67), (71, 58), (65, 61),
               (56, 65), (54, 52), (54, 62), (85, 55), (85, 65)]


def sampled_set(work, voices, programs, prefix):
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    paths = []
    for voice, vowel, pitch in voices:
        p = os.path.join(work, f"{prefix}espeak-{voice}-{vowel.replace(':', 'L')}.wav")
        if not os.path.exists(p):
            raw = os.path.join(scratch, "espeak.wav")
            run(["espeak-ng", "-v", voice, "-s", "60", "-p", str(pitch), "-w", raw,
                 f"[[{vowel}::::::]]"])
            run(["sox", raw, "-b", "16", p, "rate", "-v", str(RATE), "pad", "0.2", "0.2",
                 "norm", "-3"])
        paths.append(p)
    for program, key in programs:
        p = os.path.join(work, f"{prefix}gm{program}-{key}.wav")
        if not os.path.exists(p):
            fluid_note(p, program, key, scratch)
        paths.append(p)
    return paths


def held_out_set(work):
    return sampled_set(work, ESPEAK, SAMPLED, "")


def own_sampled_set(work):
    return sampled_set(work, OWN_ESPEAK, OWN_SAMPLED, "own-")


# --- renders -----------------------------------------------------------------


def render_ours(probe, engine, src, out, cents):
    mp = out + ".map"
    cmd = [probe, src, out, "--cents", str(cents), "--time-map", mp]
    if engine != "default":
        cmd += ["--engine", engine]
    run(cmd, env=dict(os.environ, NORVANE_VANTONE_ANALYSIS_THREADS="3"))
    pts = np.loadtxt(mp, ndmin=2) if os.path.getsize(mp) else np.zeros((0, 2))
    return pts


def render_praat(work, src, out, cents):
    run(["praat_nogui", "--run", os.path.join(work, "peer.praat"), src, out, str(cents), "1"])
    return None


def judge(work, path):
    txt = path + ".judge"
    run(["praat_nogui", "--run", os.path.join(work, "judge.praat"), path, txt])
    t, f, hnr = [], [], np.nan
    for line in open(txt):
        parts = line.split()
        if parts[0] == "p":
            t.append(float(parts[1]))
            f.append(float(parts[2]) if parts[2] != "--undefined--" else np.nan)
        elif parts[0] == "hnr":
            hnr = float(parts[1]) if parts[1] != "--undefined--" else np.nan
    return np.array(t), np.array(f), hnr


def source_to_output(pts, ts, rate):
    """Output seconds of source seconds through a time map (none: the same)."""
    if pts is None or len(pts) == 0:
        return ts
    x = ts * rate
    src, outp = pts[:, 0], pts[:, 1]
    y = np.interp(x, src, outp)
    y = np.where(x < src[0], x - src[0] + outp[0], y)
    y = np.where(x > src[-1], x - src[-1] + outp[-1], y)
    return y / rate


def read_at(t, f, at):
    """The f0 at each time, linear between the two frames around it (NaN
    when either is unvoiced or the time lies outside the track)."""
    out = np.full(len(at), np.nan)
    if len(t) < 2:
        return out
    x = (at - t[0]) / (t[1] - t[0])
    i = np.floor(x).astype(int)
    ok = (i >= 0) & (i + 1 < len(t))
    u = x[ok] - i[ok]
    out[ok] = f[i[ok]] * (1 - u) + f[i[ok] + 1] * u
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("work")
    ap.add_argument("--set", default="own", choices=["own", "own-sampled", "held-out"])
    ap.add_argument("--engines", default="default")
    ap.add_argument("--frames", default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--before", default=None)
    ap.add_argument("--shifts", default=",".join(str(s) for s in SHIFTS))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    open(os.path.join(a.work, "peer.praat"), "w").write(render_eval.PRAAT_PEER)
    open(os.path.join(a.work, "judge.praat"), "w").write(PRAAT_JUDGE)
    files = {"own": own_set, "own-sampled": own_sampled_set,
             "held-out": held_out_set}[a.set](a.work)
    if a.only:
        files = [f for f in files if a.only in os.path.basename(f)]
    engines = [e.strip() for e in a.engines.split(",") if e.strip()]
    if a.before:
        engines = ["before"] + engines
    shifts = [int(s) for s in a.shifts.split(",")]
    rows = {}  # (shift, tool) -> list of (abs errors, signed errors, hnr delta)
    for src in files:
        rate, _ = wavfile.read(src)
        s_t, s_f, s_h = judge(a.work, src)
        good = np.isfinite(s_f)
        edge = good.copy()
        for k in range(1, 4):
            edge[k:] &= good[:-k]
            edge[:-k] &= good[k:]
        base = os.path.splitext(src)[0]
        for cents in shifts:
            ratio = 2 ** (cents / 1200)
            tracks = {}
            for tool in engines + ["praat"]:
                slug = re.sub(r"[^a-z0-9]+", "-", tool)
                out = f"{base}_{cents}_{slug}.wav"
                if tool == "praat":
                    pts = render_praat(a.work, src, out, cents)
                elif tool == "before":
                    pts = render_ours(a.before, "default", src, out, cents)
                else:
                    pts = render_ours(a.probe, tool, src, out, cents)
                o_t, o_f, o_h = judge(a.work, out)
                at = source_to_output(pts, s_t, rate)
                tracks[tool] = (read_at(o_t, o_f, at), o_h - s_h)
            common = edge.copy()
            for f, _ in tracks.values():
                common &= np.isfinite(f)
            name = os.path.basename(base)
            if common.sum() < 10:
                print(f"{name} {cents:+d}: {common.sum()} common voiced frames, left out",
                      file=sys.stderr)
                continue
            # Frames where a render is more than 50 cents off (an octave
            # or a lost note) are counted apart as gross errors; the contour
            # error is read on the frames every render keeps within 50 cents.
            want = s_f[common] * ratio
            full = {t: 1200 * np.log2(f[common] / want) for t, (f, _) in tracks.items()}
            fine = np.ones(int(common.sum()), dtype=bool)
            for e in full.values():
                fine &= np.abs(e) <= GROSS_CENTS
            errs = {}
            for tool, (f, dh) in tracks.items():
                e = full[tool][fine]
                errs[tool] = e
                gross = float(np.mean(np.abs(full[tool]) > GROSS_CENTS))
                rows.setdefault((cents, tool), []).append((np.abs(e), e, dh, name, gross))
            common[common] = fine
            if a.frames and a.frames in name:
                print(f"\n{name} {cents:+d} c, per frame (source s, "
                      + ", ".join(errs) + ", cents)")
                for i, ts in enumerate(s_t[common]):
                    print(f"{ts:.3f} " + " ".join(f"{errs[k][i]:+7.2f}" for k in errs))
    tools = engines + ["praat"]
    print("\n| shift | " + " | ".join(f"{t} MAE c / bias c / gross % / HNR Δ dB" for t in tools)
          + " | files |")
    print("|---" * (len(tools) + 2) + "|")
    for cents in shifts:
        cells = []
        for tool in tools:
            # Files whose every frame is a gross error have no contour error.
            rs = [r for r in rows.get((cents, tool), []) if len(r[0])]
            if not rs:
                cells.append("-")
                continue
            mae = np.mean([r[0].mean() for r in rs])
            bias = np.mean([r[1].mean() for r in rs])
            dh = np.nanmean([r[2] for r in rows[(cents, tool)]])
            gross = 100 * np.mean([r[4] for r in rows[(cents, tool)]])
            cells.append(f"{mae:.2f} / {bias:+.2f} / {gross:.1f} / {dh:+.2f}")
        n = len(rows.get((cents, tools[0]), []))
        print(f"| {cents:+d} c | " + " | ".join(cells) + f" | {n} |")
    print("\nPer file, MAE c (" + ", ".join(tools) + "):")
    for cents in shifts:
        per = {}
        for tool in tools:
            for r in rows.get((cents, tool), []):
                mae = r[0].mean() if len(r[0]) else np.nan
                per.setdefault(r[3], []).append((mae, 100 * r[4]))
        for name, v in per.items():
            print(f"  {cents:+d} {name:<28} " + " ".join(f"{x:6.2f} ({g:.0f} %)" for x, g in v))


if __name__ == "__main__":
    main()
