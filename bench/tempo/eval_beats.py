#!/usr/bin/python3
"""Beat, downbeat and tempo accuracy of bench/beats_eval_tool beside aubio's
beat tracker and tempo and the Queen Mary beat and bar tracker of libqm-dsp
(through a small host program), on generated material with exact truth
(bench/tempo/beat_material.py), clean and at 10 dB SNR. Scored with mir_eval:
beat F-measure at 70 ms, CMLt and AMLt, downbeat F-measure, tempo within 4 %
and octave errors (within 4 % of 1/3, 1/2, 2 or 3 times the true tempo).
Usage: eval_beats.py PROBE QM_HOST|- WORK_DIR
"""
import os
import statistics
import subprocess
import sys
import time

import mir_eval
import numpy as np


def run(cmd):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    return p.stdout, time.perf_counter() - t0, p.returncode


def ours(probe, wav):
    out, wall, _ = run([probe, wav])
    beats, downs, tempo = [], [], 0.0
    for line in out.splitlines():
        a, b = line.split()
        if a == "tempo":
            tempo = float(b)
            continue
        beats.append(float(a))
        if b == "1":
            downs.append(float(a))
    return np.array(beats), np.array(downs), tempo, wall


def aubio(wav):
    out, wall, _ = run(["aubio", "beat", wav])
    beats = [float(x) for x in out.split()]
    out2, wall2, _ = run(["aubio", "tempo", wav])
    tempo = 0.0
    for tok in out2.split():
        try:
            tempo = float(tok)
            break
        except ValueError:
            pass
    return np.array(beats), None, tempo, wall + wall2


def qm(host, wav):
    out, wall, code = run([host, wav])
    if code != 0:
        return None
    beats, downs = [], []
    for line in out.splitlines():
        a, b = line.split()
        beats.append(float(a))
        if b == "1":
            downs.append(float(a))
    beats = np.array(beats)
    tempo = 60.0 / float(np.median(np.diff(beats))) if len(beats) > 1 else 0.0
    return beats, np.array(downs), tempo, wall


def truth(path):
    beats, downs, steady = [], [], True
    with open(path) as f:
        for line in f:
            a, b = line.split()
            if a == "steady":
                steady = b == "1"
                continue
            beats.append(float(a))
            if b == "1":
                downs.append(float(a))
    return np.array(beats), np.array(downs), steady


def score(ref_b, ref_d, est):
    beats, downs, tempo, wall = est
    rb = mir_eval.beat.trim_beats(ref_b)
    eb = mir_eval.beat.trim_beats(beats) if len(beats) else beats
    f = mir_eval.beat.f_measure(rb, eb) if len(eb) else 0.0
    cmlc, cmlt, amlc, amlt = mir_eval.beat.continuity(rb, eb) if len(eb) > 1 else (0, 0, 0, 0)
    df = None
    if downs is not None:
        rd = mir_eval.beat.trim_beats(ref_d)
        ed = mir_eval.beat.trim_beats(downs) if len(downs) else downs
        df = mir_eval.beat.f_measure(rd, ed) if len(ed) else 0.0
    true_tempo = 60.0 / float(np.median(np.diff(ref_b)))
    ok = tempo > 0 and abs(tempo / true_tempo - 1) <= 0.04
    octave = tempo > 0 and not ok and any(abs(tempo / (true_tempo * r) - 1) <= 0.04 for r in (1 / 3, 0.5, 2, 3))
    return dict(f=f, cmlt=cmlt, amlt=amlt, df=df, tempo=ok, octave=octave, wall=wall)


def main():
    probe, host, work = sys.argv[1], sys.argv[2], sys.argv[3]
    subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "beat_material.py"), work], check=True)
    sets = [("clean", work), ("10 dB SNR", os.path.join(work, "snr10"))]
    tools = [("norvane-vantone", lambda w: ours(probe, w)), ("aubio beat + tempo", aubio)]
    if host != "-" and os.path.exists(host):
        tools.append(("qm-dsp bar and beat", lambda w: qm(host, w)))
    print(f"{'set':10} {'tracker':22} {'files':>5} {'beat F':>7} {'CMLt':>6} {'AMLt':>6} {'downbeat F':>10} {'tempo 4%':>8} {'octave':>6} {'wall s':>7}")
    notes = []
    for set_name, folder in sets:
        names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".wav"))
        for tool, fn in tools:
            rows, worst = [], []
            for name in names:
                rb, rd, steady = truth(os.path.join(folder, name + ".beats"))
                est = fn(os.path.join(folder, name + ".wav"))
                if est is None:
                    continue
                s = score(rb, rd, est)
                s["name"], s["steady"] = name, steady
                rows.append(s)
            if not rows:
                continue
            mean = lambda k: statistics.fmean(r[k] for r in rows)
            dfs = [r["df"] for r in rows if r["df"] is not None]
            df = f"{statistics.fmean(dfs):.3f}" if dfs else "-"
            print(f"{set_name:10} {tool:22} {len(rows):5d} {mean('f'):7.3f} {mean('cmlt'):6.3f} {mean('amlt'):6.3f} {df:>10} "
                  f"{sum(r['tempo'] for r in rows) / len(rows):8.3f} {sum(r['octave'] for r in rows) / len(rows):6.3f} "
                  f"{sum(r['wall'] for r in rows):7.2f}")
            if tool == "norvane-vantone":
                steady = [r for r in rows if r["steady"]]
                weak = [r["name"] for r in steady if r["f"] < 0.96 or not r["tempo"]]
                metre = {m: [r["df"] for r in rows if r["name"].endswith(m)] for m in ("_44", "_34", "_68")}
                notes.append(f"{set_name}: steady files with beat F >= 0.96 and tempo within 4 %: "
                             f"{len(steady) - len(weak)} of {len(steady)}"
                             + (f" (short of it: {', '.join(weak)})" if weak else ""))
                notes.append(f"{set_name}: downbeat F by metre: " + ", ".join(
                    f"{m[1]}/{m[2]} {statistics.fmean(v):.3f}" for m, v in metre.items() if v))
    print()
    for n in notes:
        print(n)


if __name__ == "__main__":
    main()
