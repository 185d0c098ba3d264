"""Render evaluation: generated source-filter vowels and a sung phrase (known
f0, formants and vibrato) rendered by our engines (PSOLA with and without the
partials pass, resampling, harmonic resynthesis and the automatic choice,
through the probe bench/render_eval_tool) beside Praat's overlap-add
resynthesis, Rubber Band's two engines (with and without formant
preservation) and sox `pitch`, at -700, -300, -50, +30, +75, +300, +700 cents
and at time stretches 0.5x and 2x (the harmonic and automatic rows and Rubber
Band without formant preservation at +-300 and +-700 cents), with a reference
row: the exact formant-kept render of each signal, re-synthesised from the
same generation parameters. Measures with Praat (f0 against the
requested curve, F1/F2, harmonicity), sox `stats` (level, DC, length), the
largest sample step (clicks) and the shift of the cepstrally smoothed
spectral envelope (against the source and against the reference), and prints
one table.

usage: /usr/bin/python3 render_eval.py PROBE WORKDIR
"""
import functools
import math
import os
import re
import subprocess
import sys
import time

import numpy as np
from scipy.interpolate import CubicSpline
from scipy.io import wavfile

SR = 48000
PROBE = WORK = None  # set by main()

# --- test signals ------------------------------------------------------------


def formant_gain(freq, formants, bandwidths):
    """Magnitude of a cascade of second-order resonators (unit gain at DC)."""
    g = np.ones_like(freq)
    for f, b in zip(formants, bandwidths):
        g = g * (f * f + (b / 2) ** 2) / np.sqrt((f * f - freq * freq + (b / 2) ** 2) ** 2 + (b * freq) ** 2)
    return g


def synth(f0, formants, bandwidths, seed):
    """Harmonics of a -12 dB/octave glottal source through the formants,
    continuous in phase; f0 = 0 is silence. Faint breath noise on top."""
    voiced = f0 > 0
    phase = 2 * np.pi * np.cumsum(np.where(voiced, f0, 0.0)) / SR
    out = np.zeros_like(f0)
    hmax = int(SR / 2 / max(f0[voiced].min(), 50))
    for h in range(1, hmax + 1):
        fh = h * f0
        ok = voiced & (fh < SR / 2 - 500)
        if not ok.any():
            continue
        amp = formant_gain(fh, formants, bandwidths) / (h * h)
        out += np.where(ok, amp * np.sin(h * phase), 0.0)
    # Fades where the voice starts and stops.
    env = np.convolve(voiced.astype(float), np.hanning(961) / np.hanning(961).sum(), mode="same")
    out *= env
    rng = np.random.default_rng(seed)
    out += 1e-3 * rng.standard_normal(len(out)) * env
    return 0.5 * out / np.abs(out).max()


def vibrato(t, depth_cents, rate_hz, onset):
    return depth_cents * np.sin(2 * np.pi * rate_hz * t) * np.clip((t - onset) / 0.2, 0, 1)


@functools.lru_cache(maxsize=None)
def make_signals(ratio=1.0, stretch=1.0):
    """The test signals (name -> samples, f0 curve, the F1/F2 they carry).
    With a ratio or a stretch, the exact formant-kept render of each: the
    same source-filter model with its f0 curve times the ratio, read on the
    time axis stretched by `stretch`, through the same formant filters."""
    sigs = {}
    pad = 0.3

    def axis(seconds):
        return np.arange(int(seconds * SR * stretch)) / SR / stretch

    t = axis(2.4 + 2 * pad)
    inside = (t >= pad) & (t < pad + 2.4)
    f0 = ratio * np.where(inside, 220 * 2 ** (vibrato(t - pad, 30, 5.5, 0.3) / 1200), 0.0)
    sigs["vowel_a_220"] = (synth(f0, [800, 1150, 2900, 3900], [80, 90, 120, 130], 1), f0, [800, 1150])
    f0 = ratio * np.where(inside, 120 * 2 ** (vibrato(t - pad, 25, 5.0, 0.3) / 1200), 0.0)
    sigs["vowel_i_120"] = (synth(f0, [300, 2200, 3000, 3600], [60, 100, 120, 150], 2), f0, [300, 2200])
    # A sung phrase: four notes with glides, a breath before the third.
    notes = [(220.0, 0.6), (261.6, 0.6), (None, 0.15), (329.6, 0.6), (293.7, 0.8)]
    t = axis(sum(d for _, d in notes) + 2 * pad)
    f0 = np.zeros_like(t)
    pos = pad
    prev = None
    for hz, d in notes:
        sel = (t >= pos) & (t < pos + d)
        if hz is not None:
            local = t[sel] - pos
            cents = vibrato(local, 25, 5.2, 0.25)
            if prev is not None:
                glide = np.clip(local / 0.06, 0, 1)
                cents += (1 - glide) * 1200 * np.log2(prev / hz)
            f0[sel] = hz * 2 ** (cents / 1200)
        prev = hz
        pos += d
    f0 = ratio * f0
    sigs["phrase_o"] = (synth(f0, [450, 800, 2830, 3500], [70, 80, 110, 130], 3), f0, [450, 800])
    return sigs


def reference_signal(name, cents, stretch):
    """The exact formant-kept render of the test signal `name`."""
    return make_signals(2 ** (cents / 1200), stretch)[name][0]


def write_wav16(path, x):
    wavfile.write(path, SR, np.round(x * 32767).astype(np.int16))


# --- tools -------------------------------------------------------------------

PRAAT_PEER = """form peer
  sentence in
  sentence out
  real cents
  real stretch
endform
s = Read from file: in$
dur = Get total duration
m = To Manipulation: 0.01, 75, 600
pt = Extract pitch tier
Multiply frequencies: 0, dur, 2 ^ (cents / 1200)
selectObject: m
plusObject: pt
Replace pitch tier
if stretch <> 1
  dt = Create DurationTier: "d", 0, dur
  Add point: 0, stretch
  selectObject: m
  plusObject: dt
  Replace duration tier
endif
selectObject: m
r = Get resynthesis (overlap-add)
Save as WAV file: out$
"""

PRAAT_MEASURE = """form measure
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
fm = To Formant (burg): 0.01, 5, 5500, 0.025, 50
f1 = Get mean: 1, 0, 0, "hertz"
f2 = Get mean: 2, 0, 0, "hertz"
appendFileLine: out$, "f1 ", f1
appendFileLine: out$, "f2 ", f2
selectObject: s
h = To Harmonicity (cc): 0.01, 75, 0.1, 1.0
hm = Get mean: 0, 0
appendFileLine: out$, "hnr ", hm
"""


def run(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + "\n" + r.stderr)
    return wall, r


def tool_ours_engine(engine):
    def f(src, out, cents, stretch):
        mp = out + ".map"
        wall, r = run([PROBE, src, out, "--cents", str(cents), "--stretch", str(stretch),
                       "--engine", engine, "--time-map", mp])
        m = re.search(r"render_seconds=([0-9.]+)", r.stderr)
        pts = np.loadtxt(mp, ndmin=2) if os.path.getsize(mp) else np.zeros((0, 2))
        return wall, float(m.group(1)), pts
    return f


def tool_ours(partials):
    def f(src, out, cents, stretch):
        mp = out + ".map"
        wall, r = run([PROBE, src, out, "--cents", str(cents), "--stretch", str(stretch),
                       "--engine", "psola", "--partials", partials, "--time-map", mp])
        m = re.search(r"render_seconds=([0-9.]+)", r.stderr)
        pts = np.loadtxt(mp, ndmin=2) if os.path.getsize(mp) else np.zeros((0, 2))
        return wall, float(m.group(1)), pts
    return f


def tool_praat(src, out, cents, stretch):
    return run(["praat_nogui", "--run", os.path.join(WORK, "peer.praat"), src, out, str(cents),
                str(stretch)])[0], None, None


def tool_rubberband(fine, formants):
    def f(src, out, cents, stretch):
        cmd = ["rubberband", "-q", "-t", str(stretch), "-p", str(cents / 100.0)]
        if formants:
            cmd.insert(2, "-F")
        if fine:
            cmd.insert(1, "--fine")
        return run(cmd + [src, out])[0], None, None
    return f


def tool_sox(src, out, cents, stretch):
    cmd = ["sox", src, out]
    if cents:
        cmd += ["pitch", str(cents)]
    if stretch != 1:
        cmd += ["tempo", "-s", str(1.0 / stretch)]
    if len(cmd) == 3:
        cmd += ["vol", "1"]
    return run(cmd)[0], None, None


def tool_reference(src, out, cents, stretch):
    """Writes the exact formant-kept render (no tool, no speed)."""
    write_wav16(out, reference_signal(os.path.splitext(os.path.basename(src))[0], cents, stretch))
    return None, None, None


def large_shift(cents, stretch):
    return stretch == 1 and abs(cents) in (300, 700)


def every_edit(cents, stretch):
    return True


# (row name, renderer, edits it renders)
TOOLS = [("reference (exact, formants kept)", tool_reference, every_edit),
         ("ours psola", tool_ours("off"), every_edit),
         ("ours psola + partials pass", tool_ours("on"), every_edit),
         ("ours resample", tool_ours_engine("resample"), every_edit),
         ("ours harmonic", tool_ours_engine("harmonic"), large_shift),
         ("ours auto", tool_ours_engine("auto"), large_shift),
         ("praat overlap-add", tool_praat, every_edit),
         ("rubberband fine -F", tool_rubberband(True, True), every_edit),
         ("rubberband fine", tool_rubberband(True, False), large_shift),
         ("rubberband faster -F", tool_rubberband(False, True), every_edit),
         ("rubberband faster", tool_rubberband(False, False), large_shift),
         ("sox pitch", tool_sox, every_edit)]


def selected(names, env):
    """The entries whose name starts with one of the comma-separated
    prefixes of the environment variable `env` (all when it is unset)."""
    want = os.environ.get(env)
    if not want:
        return names
    keys = [w.strip() for w in want.split(",") if w.strip()]
    return [n for n in names if any(n[0].startswith(k) for k in keys)]


# --- measures ----------------------------------------------------------------


def praat_measure(path):
    out = path + ".txt"
    run(["praat_nogui", "--run", os.path.join(WORK, "measure.praat"), path, out])
    times, f0 = [], []
    vals = {}
    for line in open(out):
        parts = line.split()
        if parts[0] == "p":
            times.append(float(parts[1]))
            f0.append(float(parts[2]) if parts[2] != "--undefined--" else np.nan)
        else:
            vals[parts[0]] = float(parts[1]) if parts[1] != "--undefined--" else np.nan
    return np.array(times), np.array(f0), vals


def map_output_to_source(pts, t_out, stretch):
    """Source seconds of output seconds: our time map, else a plain stretch."""
    if pts is None:
        return t_out / stretch
    if len(pts) == 0:
        return t_out
    x = t_out * SR
    src, outp = pts[:, 0], pts[:, 1]
    y = np.interp(x, outp, src)
    y = np.where(x < outp[0], x - outp[0] + src[0], y)
    y = np.where(x > outp[-1], x - outp[-1] + src[-1], y)
    return y / SR


def source_f0_at(src_t, src_f0, ts):
    """The source's f0 track read at the times `ts`: a cubic spline through
    each run of voiced frames (straight lines on runs of fewer than four, and
    across the unvoiced gaps). Straight lines between the 10 ms frames would
    flatten a vibrato of 5-6 Hz by about 1 % wherever a render's frames fall
    between the source's, as they do where the render's time map is not the
    identity (the start of every shifted note), and that would be read as
    the render's vibrato being deeper than the source's."""
    good = np.isfinite(src_f0)
    out = np.interp(ts, src_t[good], src_f0[good])
    idx = np.flatnonzero(good)
    if len(idx) == 0:
        return out
    runs = np.split(idx, np.flatnonzero(np.diff(idx) > 1) + 1)
    for run in runs:
        if len(run) < 4:
            continue
        inside = (ts >= src_t[run[0]]) & (ts <= src_t[run[-1]])
        out[inside] = CubicSpline(src_t[run], src_f0[run])(ts[inside])
    return out


def f0_errors(src_t, src_f0, out_t, out_f0, cents, stretch, pts):
    """Cents of the rendered f0 against the requested curve (the source's
    Praat f0 times the ratio, read through the time map), on frames voiced in
    both and at least 30 ms away from an unvoiced frame of the source."""
    good = np.isfinite(src_f0)
    edge = good.copy()
    for k in range(1, 4):
        edge[k:] &= good[:-k]
        edge[:-k] &= good[k:]
    ts = map_output_to_source(pts, out_t, stretch)
    idx = np.clip(np.round((ts - src_t[0]) / (src_t[1] - src_t[0])).astype(int), 0, len(src_t) - 1)
    inside = (ts >= src_t[0]) & (ts <= src_t[-1])
    req = source_f0_at(src_t, src_f0, ts) * 2 ** (cents / 1200)
    ok = inside & edge[idx] & np.isfinite(out_f0)
    if ok.sum() < 10:
        return np.nan, np.nan, np.nan, 0.0
    e = 1200 * np.log2(out_f0[ok] / req[ok])
    voiced_share = ok.sum() / max((inside & edge[idx]).sum(), 1)
    return float(np.median(np.abs(e))), float(np.mean(np.abs(e))), float(np.mean(e)), voiced_share


def read_wav(path):
    sr, x = wavfile.read(path)
    if x.dtype == np.int16:
        x = x.astype(np.float64) / 32768.0
    elif x.dtype == np.int32:
        x = x.astype(np.float64) / 2147483648.0
    if x.ndim > 1:
        x = x[:, 0]
    return sr, x.astype(np.float64)


def envelope_shift(src, out, f0max):
    """Lag (percent of frequency) that best aligns the cepstrally smoothed
    log spectra of the voiced frames of source and render."""
    def smoothed(x):
        n = 4096
        w = np.hanning(n)
        frames = [x[i:i + n] * w for i in range(0, len(x) - n, 1024)]
        p = np.array([np.abs(np.fft.rfft(f)) ** 2 for f in frames])
        e = p.sum(axis=1)
        p = p[e > e.max() * 1e-3].mean(axis=0) + 1e-12
        c = np.fft.irfft(np.log(p))
        lift = int(0.7 * SR / f0max)
        c[lift:len(c) - lift] = 0
        return np.fft.rfft(c).real
    a, b = smoothed(src), smoothed(out)
    freqs = np.fft.rfftfreq(4096, 1 / SR)
    grid = 200 * 2 ** (np.arange(0, int(1200 * math.log2(4500 / 200)), 5) / 1200)
    la = np.interp(grid, freqs, a)
    best, best_err = 0, np.inf
    for lag in range(-600, 601, 5):
        lb = np.interp(grid * 2 ** (lag / 1200), freqs, b)
        d = la - lb
        err = np.mean((d - d.mean()) ** 2)
        if err < best_err:
            best, best_err = lag, err
    return (2 ** (best / 1200) - 1) * 100


def sox_stats(path):
    r = subprocess.run(["sox", path, "-n", "stats"], capture_output=True, text=True).stderr
    get = lambda k: float(re.search(k + r"\s+(-?[0-9.]+)", r).group(1))
    return get("RMS lev dB"), get("DC offset"), get("Length s")


def max_step(x):
    return float(np.abs(np.diff(x)).max())


# --- the run -----------------------------------------------------------------


def main():
    global PROBE, WORK
    PROBE, WORK = sys.argv[1], sys.argv[2]
    os.makedirs(WORK, exist_ok=True)
    open(os.path.join(WORK, "peer.praat"), "w").write(PRAAT_PEER)
    open(os.path.join(WORK, "measure.praat"), "w").write(PRAAT_MEASURE)
    sigs = make_signals()
    # Small shifts (where the resampling engine serves by default) and large ones.
    conditions = [(-700, 1.0), (-300, 1.0), (-50, 1.0), (30, 1.0), (75, 1.0), (300, 1.0),
                  (700, 1.0), (0, 0.5), (0, 2.0)]
    # NV_EVAL_EDITS (e.g. "-700,300") and NV_EVAL_TOOLS (row-name prefixes,
    # e.g. "ours harmonic,rubberband") narrow a run; the default is all. The
    # reference row is the tool "reference"; "envelope vs ref" is measured
    # whether or not that row is selected.
    if os.environ.get("NV_EVAL_EDITS"):
        keep = {int(c) for c in os.environ["NV_EVAL_EDITS"].split(",")}
        conditions = [c for c in conditions if c[0] in keep and c[1] == 1.0]
    tools = selected(TOOLS, "NV_EVAL_TOOLS")
    rows = {}
    for name, (x, f0_true, _) in sigs.items():
        src = os.path.join(WORK, name + ".wav")
        write_wav16(src, x)
        s_t, s_f0, s_vals = praat_measure(src)
        _, sx = read_wav(src)
        s_rms, _, s_len = sox_stats(src)
        for cents, stretch in conditions:
            for tool, fn, renders in tools:
                if not renders(cents, stretch):
                    continue
                slug = re.sub(r"[^a-z0-9]+", "-", tool)
                out = os.path.join(WORK, f"{name}_{cents}_{stretch}_{slug}.wav")
                try:
                    wall, render_s, pts = fn(src, out, cents, stretch)
                except RuntimeError as e:
                    print(f"{tool} failed on {name} {cents} {stretch}: {e}", file=sys.stderr)
                    continue
                o_t, o_f0, o_vals = praat_measure(out)
                _, ox = read_wav(out)
                med, mae, bias, share = f0_errors(s_t, s_f0, o_t, o_f0, cents, stretch, pts)
                rms, dc, length = sox_stats(out)
                f0max = np.nanmax(f0_true) * 2 ** (max(cents, 0) / 1200)
                r = dict(med=med, mae=mae, bias=bias, share=share,
                         f1=(o_vals["f1"] / s_vals["f1"] - 1) * 100,
                         f2=(o_vals["f2"] / s_vals["f2"] - 1) * 100,
                         env=envelope_shift(sx, ox, f0max),
                         env_ref=envelope_shift(reference_signal(name, cents, stretch), ox, f0max),
                         hnr=o_vals["hnr"] - s_vals["hnr"], rms=rms - s_rms, dc=abs(dc),
                         clip=int((np.abs(ox) >= 0.9999).sum()),
                         lendiff=(length - s_len * stretch) * 1000,
                         step=max_step(ox) / max_step(sx),
                         speed=(s_len / wall) if wall else np.nan,
                         render_speed=(s_len / render_s) if render_s else np.nan)
                rows.setdefault((cents, stretch, tool), []).append(r)
    header = ("| edit | tool | f0 med err c | f0 MAE c | f0 bias c | F1 % | F2 % | envelope % | envelope vs ref % | "
              "HNR Δ dB | RMS Δ dB | DC abs | clipped | length Δ ms | step ratio | × real time (process) | "
              "× real time (render) |")
    print(header)
    print("|---" * (header.count("|") - 1) + "|")
    for (cents, stretch, tool), rs in rows.items():
        def mean(k):
            v = np.array([r[k] for r in rs], dtype=float)
            v = v[np.isfinite(v)]
            return float(v.mean()) if len(v) else np.nan
        edit = f"{cents:+d} c" if stretch == 1 else f"stretch {stretch}x"
        rt, pt = mean("render_speed"), mean("speed")
        speeds = "" if math.isnan(pt) else f"{pt:.1f}"
        print(f"| {edit} | {tool} | {mean('med'):.2f} | {mean('mae'):.2f} | {mean('bias'):+.2f} | "
              f"{mean('f1'):+.1f} | {mean('f2'):+.1f} | {mean('env'):+.1f} | {mean('env_ref'):+.1f} | "
              f"{mean('hnr'):+.2f} | "
              f"{mean('rms'):+.2f} | {mean('dc'):.5f} | {sum(r['clip'] for r in rs)} | "
              f"{mean('lendiff'):+.1f} | {mean('step'):.2f} | {speeds} | "
              f"{'' if math.isnan(rt) else f'{rt:.1f}'} |")
    print("\nMeans over the three signals (vowel a at 220 Hz, vowel i at 120 Hz, a sung phrase in o)."
          " f0 errors are cents of Praat's f0 of the render against Praat's f0 of the source times the"
          " requested ratio, read through the render's time map (ours) or the plain stretch (peers);"
          " F1/F2 and envelope are shifts against the source (0 = formants kept). The reference row is the"
          " exact formant-kept render: the generator's own source-filter model re-synthesised with its"
          " f0 curve times the requested ratio (on the stretched time axis for the stretches) through"
          " the same formant filters, judged by the same columns; it shows what each measure reads on a"
          " perfect render (the envelope measure is not 0 on it). 'envelope vs ref' is the same envelope"
          " shift measured against that reference instead of the source: how far a render is from a"
          " perfect formant-kept shift. Step ratio is the"
          " largest sample step of the render over the source's (clicks show as > 1); process speed"
          " includes start-up and, for ours, note detection.")


if __name__ == "__main__":
    main()
