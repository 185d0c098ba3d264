#!/usr/bin/python3
"""Scores our probes and the peers on the material of material.py with
mir_eval, every tool on the same files in the same run:

  pitch    raw pitch accuracy (50 cents) on the melodies: our frame analysis
           and tracker (bench/pitch_eval_tool, voiced frames and with its
           guesses), Praat's To Pitch, aubio's yinfft
  notes    onset F (50 ms) and onset+pitch F (50 ms, 50 cents) on the
           melodies: bench/notes_eval_tool, aubio notes, Praat's pitch
           rounded to semitones (bench/notes/praat_notes.praat)
  beats    beat F (70 ms) and downbeat F on the grooves: bench/beats_eval_tool,
           aubio beat, libqm-dsp's bar and beat tracker (bench/qm_beat_host)
  chords   majmin (mir_eval weighted chord symbol recall) on the progressions
           and the tuning error on the progressions and melodies:
           bench/harmony_eval_tool, a plain template decoder written here
           (log-frequency chroma with its own tuning estimate, 24 binary
           triad templates, a sticky Viterbi path), aubiopitch's median
           deviation for the tuning. The progressions' tuning truth is the
           bend applied; the melodies' is given twice: the bend applied
           (the MIDI truth) and the bend plus the sound font's own tuning of
           the line's notes, which Praat measures on the line rendered
           without the bend and without noise (font_tuning: each note's
           median voiced pitch over the middle half of its span, in cents
           from its key; the line's offset the frame-weighted circular mean
           of its notes' offsets on the 100-cent circle)

    independent_eval.py --material DIR --bin BUILD/bench [--only pitch,notes,beats,chords]
                        [--conditions clean,babble10,...] [--notes-tool PATH]...
"""

import argparse
import os
import subprocess
import sys
import time
import warnings

import mir_eval
import numpy as np
import soundfile
from scipy import signal

warnings.filterwarnings("ignore", category=UserWarning)
HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
CONDITIONS = ["clean", "babble10", "brown10", "hum10", "reverb"]
PRAAT_PITCH = """form Pitch
  sentence infile
endform
Read from file: infile$
To Pitch: 0.005, 50, 1800
frames = Get number of frames
for i to frames
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  if f = undefined
    f = 0
  endif
  appendInfoLine: fixed$(t, 4), " ", fixed$(f, 3)
endfor
"""


def run(cmd, env=None):
    begin = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.stderr.write(f"{os.path.basename(cmd[0])} failed on {cmd[-1]}: {done.stderr[-300:]}\n")
        return "", time.monotonic() - begin
    return done.stdout, time.monotonic() - begin


def pairs(text):
    t, f = [], []
    for line in text.splitlines():
        p = line.split()
        if len(p) != 2:
            continue
        try:
            a, b = float(p[0]), float(p[1])
        except ValueError:
            continue
        t.append(a)
        f.append(b)
    return np.array(t), np.array(f)


def clips(folder):
    return sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".wav"))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# ---------------------------------------------------------------- pitch

def eval_pitch(material, binary, conditions, scratch):
    script = os.path.join(scratch, "pitch.praat")
    with open(script, "w", encoding="utf-8") as f:
        f.write(PRAAT_PITCH)
    tools = {
        "ours (voiced)": lambda w: run([os.path.join(binary, "pitch_eval_tool"), w]),
        "ours (guesses)": lambda w: run([os.path.join(binary, "pitch_eval_tool"), "--guesses", w]),
        "Praat To Pitch": lambda w: run(["praat", "--run", script, w]),
        "aubio yinfft": lambda w: run(["aubiopitch", "-i", w, "-p", "yinfft", "-B", "2048",
                                       "-H", "256", "-u", "Hz"]),
    }
    rows = []
    for cond in conditions:
        folder = os.path.join(material, "melodies", cond)
        for name, tool in tools.items():
            rpa, rca, wall = [], [], 0.0
            for c in clips(folder):
                ref_t, ref_f = pairs(read(os.path.join(folder, c + ".f0.txt")))
                text, seconds = tool(os.path.join(folder, c + ".wav"))
                wall += seconds
                est_t, est_f = pairs(text)
                if len(est_t) < 2:
                    rpa.append(0.0)
                    rca.append(0.0)
                    continue
                r = mir_eval.melody.evaluate(ref_t, ref_f, est_t, est_f)
                rpa.append(r["Raw Pitch Accuracy"])
                rca.append(r["Raw Chroma Accuracy"])
            rows.append((cond, name, len(rpa), np.mean(rpa), np.mean(rca), wall))
    print(f"\npitch (melodies)\n{'condition':<10} {'tool':<18} {'clips':>5} {'raw pitch':>9} "
          f"{'raw chroma':>10} {'wall s':>7}")
    for r in rows:
        print(f"{r[0]:<10} {r[1]:<18} {r[2]:>5} {r[3]:>9.3f} {r[4]:>10.3f} {r[5]:>7.1f}")
    return rows


# ---------------------------------------------------------------- notes

def read_notes(text, aubio=False):
    rows = []
    for line in text.splitlines():
        p = line.split()
        if len(p) != 3:
            continue
        try:
            v = [float(x) for x in p]
        except ValueError:
            continue
        if aubio:
            v = [v[1], v[2], v[0]]
        if v[1] > v[0] and 0 < v[2] < 135:
            rows.append(v)
    if not rows:
        return np.zeros((0, 2)), np.zeros(0)
    a = np.array(rows)
    return a[:, :2], a[:, 2]


def hz(midi):
    return 440.0 * 2.0 ** ((np.asarray(midi) - 69.0) / 12.0)


def note_scores(ref, est):
    (ri, rp), (ei, ep) = ref, est
    if len(ri) == 0 or len(ei) == 0:
        return 0.0, 0.0
    _, _, onset_f = mir_eval.transcription.onset_precision_recall_f1(ri, ei, onset_tolerance=0.05)
    _, _, pitch_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ri, hz(rp), ei, hz(ep), onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    return onset_f, pitch_f


def eval_notes(material, binary, conditions, extra):
    env = dict(os.environ)
    env.setdefault("NORVANE_VANTONE_ANALYSIS_THREADS", "3")
    tools = [("norvane-vantone", lambda w: run([os.path.join(binary, "notes_eval_tool"), w], env),
              False)]
    for path in extra:
        tools.append((os.path.basename(os.path.dirname(os.path.dirname(path))) or path,
                      lambda w, p=path: run([p, w], env), False))
    tools += [("aubio notes", lambda w: run(["aubio", "notes", "-i", w]), True),
              ("Praat semitones", lambda w: run(["praat", "--run",
                                                 os.path.join(BENCH, "notes", "praat_notes.praat"),
                                                 w]), False)]
    rows = []
    for cond in conditions:
        folder = os.path.join(material, "melodies", cond)
        for name, tool, aubio in tools:
            by_style = {}
            wall, found, truth = 0.0, 0, 0
            worst = []
            for c in clips(folder):
                ref = read_notes(read(os.path.join(folder, c + ".notes.txt")))
                text, seconds = tool(os.path.join(folder, c + ".wav"))
                wall += seconds
                est = read_notes(text, aubio)
                s = note_scores(ref, est)
                by_style.setdefault(c.split("-")[0], []).append(s)
                by_style.setdefault("all", []).append(s)
                found += len(est[0])
                truth += len(ref[0])
                worst.append((s[1], c, len(est[0]), len(ref[0])))
            for style, scores in sorted(by_style.items()):
                m = np.mean(np.array(scores), axis=0)
                rows.append((cond, name, style, len(scores), m[0], m[1],
                             found if style == "all" else "", truth if style == "all" else "",
                             wall if style == "all" else ""))
            if os.environ.get("NV_EVAL_WORST") and name == "norvane-vantone":
                for f1, c, a, b in sorted(worst)[:6]:
                    print(f"  {cond} lowest: {c} note F {f1:.3f} ({a} notes for {b})")
    print(f"\nnotes (melodies)\n{'condition':<10} {'tool':<18} {'style':<8} {'clips':>5} "
          f"{'onset F':>8} {'on+pitch F':>10} {'found':>6} {'truth':>6} {'wall s':>7}")
    for r in rows:
        wall = f"{r[8]:.1f}" if r[8] != "" else ""
        print(f"{r[0]:<10} {r[1]:<18} {r[2]:<8} {r[3]:>5} {r[4]:>8.3f} {r[5]:>10.3f} "
              f"{r[6]!s:>6} {r[7]!s:>6} {wall:>7}")
    return rows


# ---------------------------------------------------------------- beats

def beat_lines(text):
    beats, downs = [], []
    for line in text.splitlines():
        p = line.split()
        if len(p) != 2 or p[0] == "tempo":
            continue
        beats.append(float(p[0]))
        if p[1] == "1":
            downs.append(float(p[0]))
    return np.array(beats), np.array(downs)


def eval_beats(material, binary, conditions):
    env = dict(os.environ)
    env.setdefault("NORVANE_VANTONE_ANALYSIS_THREADS", "3")
    host = os.path.join(binary, "qm_beat_host")
    tools = [("norvane-vantone", lambda w: run([os.path.join(binary, "beats_eval_tool"), w], env))]
    if os.path.exists(host):
        tools.append(("libqm-dsp bar+beat", lambda w: run([host, w])))
    tools.append(("aubio beat", lambda w: (lambda o: ("\n".join(f"{b} 0" for b in o[0].split()),
                                                       o[1]))(run(["aubio", "beat", w]))))
    rows = []
    for cond in conditions:
        folder = os.path.join(material, "grooves", cond)
        for name, tool in tools:
            bf, df, wall = [], [], 0.0
            for c in clips(folder):
                rb, rd = beat_lines(read(os.path.join(folder, c + ".beats.txt")))
                text, seconds = tool(os.path.join(folder, c + ".wav"))
                wall += seconds
                eb, ed = beat_lines(text)
                rb, rd = mir_eval.beat.trim_beats(rb), mir_eval.beat.trim_beats(rd)
                bf.append(mir_eval.beat.f_measure(rb, mir_eval.beat.trim_beats(eb)) if len(eb) else 0)
                if name != "aubio beat":
                    df.append(mir_eval.beat.f_measure(rd, mir_eval.beat.trim_beats(ed))
                              if len(ed) else 0)
            rows.append((cond, name, len(bf), np.mean(bf), np.mean(df) if df else None, wall))
    print(f"\nbeats (grooves)\n{'condition':<10} {'tool':<20} {'clips':>5} {'beat F':>7} "
          f"{'downbeat F':>10} {'wall s':>7}")
    for r in rows:
        d = f"{r[4]:.3f}" if r[4] is not None else "-"
        print(f"{r[0]:<10} {r[1]:<20} {r[2]:>5} {r[3]:>7.3f} {d:>10} {r[5]:>7.1f}")
    return rows


# ---------------------------------------------------------------- chords and tuning

NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def template_decoder(path):
    """A plain chord decoder: log-frequency chroma (with a tuning estimate
    from the spectral peaks), 24 binary triad templates and a sticky path."""
    x, rate = soundfile.read(path, dtype="float64", always_2d=True)
    x = x.mean(axis=1)
    n, hop = 8192, 2048
    f, t, z = signal.stft(x, rate, nperseg=n, noverlap=n - hop, boundary=None, padded=False)
    mag = np.abs(z)
    band = (f > 60) & (f < 2000)
    fb = f[band]
    m = mag[band]
    # tuning: the weighted circular mean of the strongest bins' deviation from the semitone grid
    midi = 69 + 12 * np.log2(fb / 440.0)
    peaks = (m[1:-1] > m[:-2]) & (m[1:-1] > m[2:])
    w = np.zeros_like(m)
    w[1:-1] = peaks * m[1:-1]
    # a parabolic peak position per bin
    a, b, c = m[:-2], m[1:-1], m[2:]
    d = 0.5 * (a - c) / np.where(np.abs(a - 2 * b + c) > 1e-12, a - 2 * b + c, 1e-12)
    fine = np.zeros_like(m)
    fine[1:-1] = 69 + 12 * np.log2(np.maximum(fb[1:-1, None] + d * (fb[1] - fb[0]), 1.0) / 440.0)
    dev = (fine - np.round(fine)) * 2 * np.pi
    phase = np.angle(np.sum(w * np.exp(1j * dev)))
    tuning = phase / (2 * np.pi) * 100.0
    pcs = np.mod(np.round(midi - tuning / 100.0), 12).astype(int)
    chroma = np.zeros((12, m.shape[1]))
    for p in range(12):
        chroma[p] = np.sum(m[pcs == p] ** 2, axis=0)
    energy = chroma.sum(axis=0)
    chroma = chroma / (np.linalg.norm(chroma, axis=0, keepdims=True) + 1e-12)
    templates, labels = [], []
    for root in range(12):
        for q, third in (("maj", 4), ("min", 3)):
            v = np.zeros(12)
            v[[root, (root + third) % 12, (root + 7) % 12]] = 1
            templates.append(v / np.linalg.norm(v))
            labels.append(f"{NAMES[root]}:{q}")
    score = np.array(templates) @ chroma
    quiet = energy < energy.max() * 1e-4
    # Viterbi with a switch penalty
    cost = -score
    penalty = 0.15
    acc = cost[:, 0].copy()
    back = np.zeros(cost.shape, dtype=int)
    for j in range(1, cost.shape[1]):
        best = np.argmin(acc)
        stay = acc
        switch = acc[best] + penalty
        back[:, j] = np.where(stay <= switch, np.arange(len(acc)), best)
        acc = np.minimum(stay, switch) + cost[:, j]
    path = np.zeros(cost.shape[1], dtype=int)
    path[-1] = int(np.argmin(acc))
    for j in range(cost.shape[1] - 1, 0, -1):
        path[j - 1] = back[path[j], j]
    out = []
    for j in range(len(path)):
        label = "N" if quiet[j] else labels[path[j]]
        start = t[j] - hop / 2 / rate
        out.append((max(start, 0.0), t[j] + hop / 2 / rate, label))
    return tuning, out


def chord_score(ref_rows, est_rows):
    ri = np.array([[a, b] for a, b, _ in ref_rows])
    rl = [l for _, _, l in ref_rows]
    if not est_rows:
        return 0.0
    ei = np.array([[a, b] for a, b, _ in est_rows])
    el = [l for _, _, l in est_rows]
    ei, el = mir_eval.util.adjust_intervals(ei, el, ri.min(), ri.max(), mir_eval.chord.NO_CHORD,
                                            mir_eval.chord.NO_CHORD)
    merged, r, e = mir_eval.util.merge_labeled_intervals(ri, rl, ei, el)
    return mir_eval.chord.weighted_accuracy(mir_eval.chord.majmin(r, e),
                                            mir_eval.util.intervals_to_durations(merged))


def chord_losses(ref_rows, est_rows):
    """Seconds of the reference chords lost, by kind: a wrong root, the
    right root with the wrong quality, no chord named; and the lost seconds
    within 0.3 s of a reference chord change. With the seconds counted."""
    lost = {"root": 0.0, "quality": 0.0, "none": 0.0, "border": 0.0, "total": 0.0}
    if not est_rows:
        lost["none"] = lost["total"] = sum(b - a for a, b, _ in ref_rows)
        return lost
    ri = np.array([[a, b] for a, b, _ in ref_rows])
    rl = [l for _, _, l in ref_rows]
    ei = np.array([[a, b] for a, b, _ in est_rows])
    el = [l for _, _, l in est_rows]
    ei, el = mir_eval.util.adjust_intervals(ei, el, ri.min(), ri.max(), mir_eval.chord.NO_CHORD,
                                            mir_eval.chord.NO_CHORD)
    merged, r, e = mir_eval.util.merge_labeled_intervals(ri, rl, ei, el)
    changes = ri[:, 0]
    for (a, b), rr, ee in zip(merged, r, e):
        if rr == "N":
            continue
        d = b - a
        lost["total"] += d
        if mir_eval.chord.majmin([rr], [ee])[0] >= 1.0:
            continue
        if ee == "N":
            lost["none"] += d
        elif ee.split(":")[0] != rr.split(":")[0] and \
                mir_eval.chord.pitch_class_to_semitone(ee.split(":")[0]) != \
                mir_eval.chord.pitch_class_to_semitone(rr.split(":")[0]):
            lost["root"] += d
        else:
            lost["quality"] += d
        # the part of the lost span within 0.3 s of a change
        for c in changes[1:]:
            lost["border"] += max(0.0, min(b, c + 0.3) - max(a, c - 0.3))
    return lost


def chord_rows(text):
    rows = []
    for line in text.splitlines():
        p = line.split()
        if len(p) == 3:
            rows.append((float(p[0]), float(p[1]), p[2]))
    return rows


def ours_harmony(binary, path, env):
    text, seconds = run([os.path.join(binary, "harmony_eval_tool"), path], env)
    tuning, rows = 0.0, []
    for line in text.splitlines():
        p = line.split()
        if not p:
            continue
        if p[0] == "tuning":
            tuning = float(p[1])
        elif p[0] != "key" and len(p) == 3:
            rows.append((float(p[0]), float(p[1]), p[2]))
    return tuning, rows, seconds


def aubio_tuning(path):
    out, seconds = run(["aubiopitch", "-i", path, "-p", "yinfft", "-u", "midi", "-s", "-40"])
    devs = []
    for line in out.splitlines():
        p = line.split()
        if len(p) == 2 and float(p[1]) > 0:
            devs.append((float(p[1]) * 100.0 + 50.0) % 100.0 - 50.0)
    return (float(np.median(devs)) if devs else 0.0), seconds


def circ(a, b):
    return abs((a - b + 50.0) % 100.0 - 50.0)


def circular_mean(cents, weights):
    """The weighted mean on the 100-cent circle, in (-50, 50]."""
    theta = 2 * np.pi * np.asarray(cents) / 100.0
    w = np.asarray(weights, dtype=float)
    phase = np.angle(np.sum(w * np.exp(1j * theta)))
    return float(phase / (2 * np.pi) * 100.0)


def font_tuning(material, scratch):
    """The sound font's own tuning of each one-voice line, measured by Praat
    on the line rendered without the bend and without noise
    (DIR/melodies/undetuned/<clip>.wav): each note's median voiced pitch over
    the middle half of its span (from its onset to the next onset), in cents
    from its MIDI key (frames more than 100 cents away left out, a note with
    fewer than 3 frames left out), and the line's offset the circular mean
    of the notes' offsets weighted by their frames, as a tuning estimate
    takes it. Returns {clip: (line offset, [note offsets])}; empty where the
    material has no undetuned lines."""
    folder = os.path.join(material, "melodies", "undetuned")
    if not os.path.isdir(folder):
        return {}
    script = os.path.join(scratch, "pitch.praat")
    with open(script, "w", encoding="utf-8") as f:
        f.write(PRAAT_PITCH)
    truth_folder = os.path.join(material, "melodies", "clean")
    out = {}
    for c in clips(folder):
        t, f0 = pairs(run(["praat", "--run", script, os.path.join(folder, c + ".wav")])[0])
        detune = float(read(os.path.join(truth_folder, c + ".tuning.txt")))
        offsets, weights = [], []
        for line in read(os.path.join(truth_folder, c + ".notes.txt")).splitlines():
            p = line.split()
            if len(p) != 3:
                continue
            on, end, midi = float(p[0]), float(p[1]), float(p[2])
            key = round(midi - detune / 100.0)
            a, b = on + 0.25 * (end - on), end - 0.25 * (end - on)
            sel = (t >= a) & (t <= b) & (f0 > 0)
            cents = 1200.0 * np.log2(f0[sel] / hz(key)) if np.any(sel) else np.zeros(0)
            cents = cents[np.abs(cents) < 100.0]
            if len(cents) < 3:
                continue
            offsets.append(float(np.median(cents)))
            weights.append(len(cents))
        if offsets:
            out[c] = (circular_mean(offsets, weights), offsets)
    return out


def print_font_tuning(font):
    """The measured offsets by program, so their sizes can be checked."""
    by_program = {}
    for c, (line, notes) in font.items():
        by_program.setdefault(c.split("-", 1)[1], []).append((line, notes))
    print("\nthe sound font's own tuning of the one-voice lines (Praat, undetuned renders)\n"
          f"{'program':<14} {'line offsets':>24} {'notes':>5} {'note RMS':>9} {'note range':>16}")
    for program, lines in sorted(by_program.items()):
        notes = np.concatenate([n for _, n in lines])
        offsets = " ".join(f"{line:+6.2f}" for line, _ in lines)
        print(f"{program:<14} {offsets:>22} c {len(notes):>5} {np.sqrt(np.mean(notes ** 2)):>7.2f} c "
              f"{notes.min():>+6.1f}..{notes.max():>+5.1f} c")
    lines = np.array([line for line, _ in font.values()])
    print(f"all {len(lines)} lines: |offset| median {np.median(np.abs(lines)):.2f} c, "
          f"90 % {np.percentile(np.abs(lines), 90):.2f} c, max {np.max(np.abs(lines)):.2f} c")


def eval_chords(material, binary, conditions, scratch):
    font = font_tuning(material, scratch)
    if font:
        print_font_tuning(font)
    env = dict(os.environ)
    env.setdefault("NORVANE_VANTONE_ANALYSIS_THREADS", "3")
    rows = []
    tuning_rows = []
    detail = []
    for cond in conditions:
        folder = os.path.join(material, "chords", cond)
        got = {"norvane-vantone": ([], [], 0.0), "template decoder": ([], [], 0.0),
               "aubiopitch median": ([], [], 0.0)}
        for c in clips(folder):
            wav = os.path.join(folder, c + ".wav")
            ref = chord_rows(read(os.path.join(folder, c + ".chords.txt")))
            detune = float(read(os.path.join(folder, c + ".tuning.txt")))
            tuning, est, seconds = ours_harmony(binary, wav, env)
            if os.environ.get("NV_EVAL_WORST"):
                detail.append((cond, c, "ours", chord_score(ref, est), chord_losses(ref, est)))
                t2, e2 = template_decoder(wav)
                detail.append((cond, c, "template", chord_score(ref, e2), chord_losses(ref, e2)))
            a = got["norvane-vantone"]
            got["norvane-vantone"] = (a[0] + [chord_score(ref, est)], a[1] + [circ(tuning, detune)],
                                      a[2] + seconds)
            begin = time.monotonic()
            tuning, est = template_decoder(wav)
            a = got["template decoder"]
            got["template decoder"] = (a[0] + [chord_score(ref, est)], a[1] + [circ(tuning, detune)],
                                       a[2] + time.monotonic() - begin)
            tuning, seconds = aubio_tuning(wav)
            a = got["aubiopitch median"]
            got["aubiopitch median"] = (a[0], a[1] + [circ(tuning, detune)], a[2] + seconds)
        for name, (mm, tun, wall) in got.items():
            rows.append((cond, name, len(tun), np.mean(mm) if mm else None, np.median(tun),
                         np.max(tun), wall))
        # tuning of the one-voice melodies
        folder = os.path.join(material, "melodies", cond)
        if os.path.isdir(folder):
            got = {"norvane-vantone": ([], []), "aubiopitch median": ([], [])}
            for c in clips(folder):
                wav = os.path.join(folder, c + ".wav")
                detune = float(read(os.path.join(folder, c + ".tuning.txt")))
                # the measured truth: the bend applied plus the font's own offset
                measured = detune + font[c][0] if c in font else None
                for name, tuning in (("norvane-vantone", ours_harmony(binary, wav, env)[0]),
                                     ("aubiopitch median", aubio_tuning(wav)[0])):
                    got[name][0].append(circ(tuning, detune))
                    if measured is not None:
                        got[name][1].append(circ(tuning, measured))
            for name, (midi_t, measured_t) in got.items():
                figures = [np.median(midi_t), np.percentile(midi_t, 90), np.max(midi_t)]
                if len(measured_t) == len(midi_t):
                    figures += [np.median(measured_t), np.percentile(measured_t, 90),
                                np.max(measured_t)]
                tuning_rows.append((cond, name, len(midi_t), figures))
    print(f"\nchords (progressions, detuned -40..+40 cents)\n{'condition':<10} {'tool':<18} "
          f"{'clips':>5} {'majmin':>7} {'tuning err med':>14} {'max':>7} {'wall s':>7}")
    for r in rows:
        mm = f"{r[3]:.3f}" if r[3] is not None else "-"
        print(f"{r[0]:<10} {r[1]:<18} {r[2]:>5} {mm:>7} {r[4]:>12.2f} c {r[5]:>5.1f} c {r[6]:>7.1f}")
    if detail:
        print("\nchords lost, seconds (root, quality, no chord; of them within 0.3 s of a change)")
        for cond in conditions:
            for tool in ("ours", "template"):
                part = [d for d in detail if d[0] == cond and d[2] == tool]
                tot = {k: sum(d[4][k] for d in part) for k in part[0][4]} if part else {}
                if tot:
                    print(f"{cond:<10} {tool:<9} of {tot['total']:6.1f} s: root {tot['root']:5.1f} "
                          f"quality {tot['quality']:5.1f} none {tot['none']:5.1f} "
                          f"border {tot['border']:5.1f}")
            for d in sorted((d for d in detail if d[0] == cond and d[2] == "ours"),
                            key=lambda d: d[3])[:8]:
                lo = d[4]
                print(f"  {cond} {d[1]} majmin {d[3]:.3f}: root {lo['root']:.1f} s, quality "
                      f"{lo['quality']:.1f} s, none {lo['none']:.1f} s, border {lo['border']:.1f} s")
    if tuning_rows:
        print(f"\ntuning (one-voice melodies, detuned -30..+30 cents): error against the MIDI "
              f"truth (the bend applied) | against the measured truth (the bend plus the font's "
              f"own offset)\n{'condition':<10} {'tool':<18} {'clips':>5} {'median':>8} {'90 %':>8} "
              f"{'max':>8} | {'median':>8} {'90 %':>8} {'max':>8}")
        for r in tuning_rows:
            figures = " ".join(f"{v:>6.2f} c" for v in r[3][:3])
            if len(r[3]) > 3:
                figures += " | " + " ".join(f"{v:>6.2f} c" for v in r[3][3:])
            print(f"{r[0]:<10} {r[1]:<18} {r[2]:>5} {figures}")
    return rows, tuning_rows


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--material", required=True)
    parser.add_argument("--bin", required=True, help="the Release tree's bench folder")
    parser.add_argument("--only", default="pitch,notes,beats,chords")
    parser.add_argument("--conditions", default=",".join(CONDITIONS))
    parser.add_argument("--notes-tool", action="append", default=[],
                        help="another notes_eval_tool to score beside ours (a candidate tree)")
    args = parser.parse_args()
    # The peers run in folders of their own (Praat reads its script's paths
    # relative to the script), so every path is made absolute first.
    args.material = os.path.abspath(args.material)
    args.bin = os.path.abspath(args.bin)
    args.notes_tool = [os.path.abspath(t) for t in args.notes_tool]
    only = args.only.split(",")
    conditions = args.conditions.split(",")
    scratch = os.path.join(args.material, ".scratch")
    os.makedirs(scratch, exist_ok=True)
    if "pitch" in only:
        eval_pitch(args.material, args.bin, conditions, scratch)
    if "notes" in only:
        eval_notes(args.material, args.bin, conditions, args.notes_tool)
    if "beats" in only:
        eval_beats(args.material, args.bin, conditions)
    if "chords" in only:
        eval_chords(args.material, args.bin, conditions, scratch)


if __name__ == "__main__":
    main()
