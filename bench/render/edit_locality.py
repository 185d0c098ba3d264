#!/usr/bin/python3
"""Edit locality on sampled instruments: after a macro that edits every note,
a +300 cent edit of one note should leave every other note sounding as it
did, and detecting the render again should find the same notes.

The material is our own: a legato phrase of nine notes written here as MIDI
(python3-mido), each note off its semitone by 20 to 40 cents (pitch bend)
with a 5.5 Hz vibrato of 12 cents, played by General MIDI flute, clarinet,
oboe, trumpet and alto saxophone of the FluidR3 sound font (fluidsynth,
fluid-soundfont-gm) at 44.1 kHz, the font's two channels folded to one, with
each onset early or late by 20 to 35 ms.

For every instrument, earlier macro (correct-pitch, quantize-time, random
pitch and random timing deviations) and engine (the automatic choice, PSOLA,
harmonic resynthesis, resampling) the tool renders the project after the
macro (A), raises the 5th note by 300 cents and renders again (B), and
measures on every other note, outside the edited note's own transitions
(0.08 s before it, 0.06 s after it), the change of level (dB, RMS) and of
pitch (cents, the median over 40 ms frames of the frame-wise difference of
an f0 from the cumulative mean normalised difference, refined by a parabola).
Both renders are detected again; the row tells whether B's notes outside the
edited one are A's (same count, onsets within 20 ms), and where the first
changed sample lies; under a row whose notes differ, the notes away from the
edit that only one render's detection finds (onset, end, pitch).

    edit_locality.py --tool CLI --work DIR [--instruments a,b] [--jobs N]
                     [--stereo] [--dry]

CLI is the norvane-vantone program. Prints one row per case and, per engine,
the largest level and pitch change over all cases. With --stereo the project
keeps the font's two channels: the level and pitch are those of their fold
to one (the sum), and each channel's largest level change is shown beside
it; --dry renders the phrase with the font's reverb and chorus off.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

import mido
import numpy as np
import soundfile

RATE = 44100
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 480
PROGRAMS = {"flute": (73, 72), "clarinet": (71, 58), "oboe": (68, 67), "trumpet": (56, 62),
            "alto_sax": (65, 58)}
STEPS = [0, 2, 4, 5, 7, 5, 4, 2, 0]
DETUNE = [30, -25, 40, -35, 20, -40, 35, -30, 25]
NOTE_SECONDS = 0.45
# Each onset early or late by this much (seconds), so that quantize-time has
# notes to move.
JITTER = [0.0, 0.03, -0.025, 0.035, -0.03, 0.02, -0.035, 0.025, -0.02]
LEAD = 0.3
EDITED = 4
LEAD_IN = 0.08  # the edited note's transition into it reaches this far back
TAIL = 0.06  # and this far into the note after it
MACROS = {
    "correct-pitch": ["apply", "correct-pitch", "--intensity", "100"],
    "quantize-time": ["macro.quantize_time", "--args",
                      json.dumps({"reference": "1/16", "intensity_pct": 100})],
    "random-pitch": ["macro.random_deviations", "--args",
                     json.dumps({"kind": "pitch", "amount": "moderate", "seed": 7})],
    "random-timing": ["macro.random_deviations", "--args",
                      json.dumps({"kind": "timing", "amount": "moderate", "seed": 7})],
}
ENGINES = ["auto", "psola", "harmonic", "resample"]


def write_phrase(path, program, lowest):
    f = mido.MidiFile(ticks_per_beat=TICKS)
    track = mido.MidiTrack()
    f.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    track.append(mido.Message("program_change", program=program, time=0))
    events = []  # (seconds, order, message)
    end = LEAD + NOTE_SECONDS * len(STEPS)
    onsets = [LEAD + i * NOTE_SECONDS + JITTER[i] for i in range(len(STEPS))] + [end]
    for i, step in enumerate(STEPS):
        events.append((onsets[i], 2, mido.Message("note_on", note=lowest + step, velocity=96)))
        events.append((onsets[i + 1], 0, mido.Message("note_off", note=lowest + step)))
    t = LEAD - 0.05
    while t < end:
        i = max(int(np.searchsorted(onsets, t, side="right")) - 1, 0)
        cents = DETUNE[i] + 12.0 * np.sin(2 * np.pi * 5.5 * t)
        bend = int(round(cents / 200.0 * 8192))
        events.append((t, 1, mido.Message("pitchwheel", pitch=max(-8192, min(8191, bend)))))
        t += 0.01
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for at, _, msg in events:
        tick = int(round(at / 0.5 * TICKS))
        msg.time = tick - now
        now = tick
        track.append(msg)
    track.append(mido.MetaMessage("end_of_track", time=TICKS * 2))
    f.save(path)


def read_channels(wav):
    x, rate = soundfile.read(wav, dtype="float64", always_2d=True)
    assert rate == RATE
    return x


def read(wav):
    return read_channels(wav).mean(axis=1)


def frame_f0(x, lo=80.0, hi=1500.0, threshold=0.1):
    """f0 of one frame by the cumulative mean normalised difference (the
    first dip under the threshold, refined by a parabola); 0 when unvoiced."""
    x = x - x.mean()
    w = len(x) // 2
    a, b = int(RATE / hi), min(int(RATE / lo), w - 1)
    energy = np.cumsum(np.concatenate(([0.0], x * x)))
    spectrum = np.fft.rfft(x, 2 * len(x))
    # d(tau) = sum over the first w samples of (x[j] - x[j + tau])^2
    head = np.fft.rfft(x[:w], 2 * len(x))
    cross = np.fft.irfft(np.conj(head) * spectrum)[: b + 2]
    taus = np.arange(b + 2)
    d = energy[w] + (energy[taus + w] - energy[taus]) - 2 * cross
    d[0] = 0.0
    cm = np.cumsum(d[1:])
    dn = np.ones_like(d)
    dn[1:] = d[1:] * np.arange(1, len(d)) / np.maximum(cm, 1e-20)
    below = np.nonzero(dn[a:b] < threshold)[0]
    if len(below) == 0:
        return 0.0
    k = a + below[0]
    while k + 1 < b and dn[k + 1] < dn[k]:
        k += 1
    y0, y1, y2 = dn[k - 1], dn[k], dn[k + 1]
    den = y0 - 2 * y1 + y2
    return RATE / (k + (0.5 * (y0 - y2) / den if den != 0 else 0.0))


def pitch_change(a, b, start, end):
    """Median frame-wise pitch difference (cents) of b against a over [start, end)."""
    size, hop = int(0.04 * RATE), int(0.01 * RATE)
    diffs = []
    for s in range(start, end - size + 1, hop):
        fa, fb = frame_f0(a[s:s + size]), frame_f0(b[s:s + size])
        if fa > 0 and fb > 0:
            diffs.append(1200 * np.log2(fb / fa))
    # The median: a frame whose estimate jumps an octave in one render only
    # is the estimator's, not the render's.
    return float(np.median(diffs)) if diffs else float("nan")


def level_db(x, start, end):
    return 10 * np.log10(np.mean(x[start:end] ** 2) + 1e-30)


def run(tool, *args, cwd=None):
    r = subprocess.run([tool, *args], capture_output=True, text=True, cwd=cwd)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {r.stderr.strip()} {r.stdout.strip()[:400]}")
    return r.stdout


def detected_notes(tool, wav, project):
    if os.path.exists(project):
        os.remove(project)
    run(tool, "detect", wav, "--project", project, "--export-notes", project + ".json")
    with open(project + ".json", encoding="utf-8") as f:
        notes = json.load(f)
    rows = notes["notes"] if isinstance(notes, dict) else notes
    return sorted((n["onset"], n["end"], n["midi"]) for n in rows if n.get("pitched", True))


def output_spans(tool, project):
    """Every note's output span in samples, from the project after the macro."""
    rows = json.loads(run(tool, "edit.read_notes", "--project", project))
    spans = []
    for r in rows:
        s, e = r["edited_start"], r["edited_end"]
        spans.append((int(s), int(e)))
    return sorted(spans)


def one_case(tool, work, instrument, macro, engine):
    folder = os.path.join(work, instrument, macro, engine)
    os.makedirs(folder, exist_ok=True)
    project = os.path.join(folder, "take.norvane-vantone")
    for name in ("take.norvane-vantone", "phrase.wav"):  # the project finds its audio beside it
        shutil.copy(os.path.join(work, instrument, name), os.path.join(folder, name))
    if engine != "auto":
        run(tool, "source.set_params", "--project", project, "--save", "--args",
            json.dumps({"params": {"engine": engine}}))
    run(tool, *MACROS[macro], "--project", project, "--save")
    spans = output_spans(tool, project)
    a_wav, b_wav = os.path.join(folder, "a.wav"), os.path.join(folder, "b.wav")
    run(tool, "render", "--project", project, "--out", a_wav)
    rows = json.loads(run(tool, "edit.read_notes", "--project", project))
    rows.sort(key=lambda r: r["start"])
    run(tool, "note.set_pitch", "--project", project, "--save", "--select",
        f"ids:{rows[EDITED]['id']}", "--offset_cents", "300")
    run(tool, "render", "--project", project, "--out", b_wav)
    a_channels, b_channels = read_channels(a_wav), read_channels(b_wav)
    a, b = a_channels.mean(axis=1), b_channels.mean(axis=1)
    n = min(len(a), len(b))
    worst_channel_db = 0.0
    changed = np.nonzero(a[:n] != b[:n])[0]
    first = changed[0] / RATE if len(changed) else float("nan")
    last = changed[-1] / RATE if len(changed) else float("nan")
    worst_db, worst_c, where_db, where_c = 0.0, 0.0, -1, -1
    lead, tail = int(LEAD_IN * RATE), int(TAIL * RATE)
    e_start, e_end = spans[EDITED]
    for k, (s, e) in enumerate(spans):
        if k == EDITED:
            continue
        s, e = max(s, 0), min(e, n)
        if k == EDITED - 1:
            e = min(e, e_start - lead)
        if k == EDITED + 1:
            s = max(s, e_end + tail)
        if e - s < int(0.05 * RATE):
            continue
        d = level_db(b, s, e) - level_db(a, s, e)
        for c in range(a_channels.shape[1]):
            dc = level_db(b_channels[:, c], s, e) - level_db(a_channels[:, c], s, e)
            worst_channel_db = max(worst_channel_db, abs(dc))
        c = pitch_change(a, b, s, e)
        if abs(d) > abs(worst_db):
            worst_db, where_db = d, k
        if abs(c) > abs(worst_c):
            worst_c, where_c = c, k
    na = detected_notes(tool, a_wav, os.path.join(folder, "a.det"))
    nb = detected_notes(tool, b_wav, os.path.join(folder, "b.det"))
    e0, e1 = e_start / RATE - 0.1, e_end / RATE + 0.1

    def outside(notes):
        return [x for x in notes if x[0] < e0 or x[0] > e1]

    oa, ob = outside(na), outside(nb)
    same = len(oa) == len(ob) and all(abs(x[0] - y[0]) < 0.02 for x, y in zip(oa, ob))
    inside = len(nb) - len(ob)
    # The notes away from the edit that only one render's detection finds
    # (no note of the other within 20 ms of its onset).
    only_a = [x for x in oa if not any(abs(x[0] - y[0]) < 0.02 for y in ob)]
    only_b = [y for y in ob if not any(abs(x[0] - y[0]) < 0.02 for x in oa)]
    return dict(instrument=instrument, macro=macro, engine=engine, db=worst_db, db_note=where_db,
                cents=worst_c, cents_note=where_c, channel_db=worst_channel_db, first=first, last=last,
                e_start=e_start / RATE, notes_a=len(na), notes_b=len(nb), same=same,
                inside=inside, only_a=only_a, only_b=only_b)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--instruments", default=",".join(PROGRAMS))
    ap.add_argument("--macros", default=",".join(MACROS))
    ap.add_argument("--engines", default=",".join(ENGINES))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--stereo", action="store_true", help="keep the font's two channels")
    ap.add_argument("--dry", action="store_true", help="the font's reverb and chorus off")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    instruments = args.instruments.split(",")
    for name in instruments:
        folder = os.path.join(args.work, name)
        os.makedirs(folder, exist_ok=True)
        mid, wav = os.path.join(folder, "phrase.mid"), os.path.join(folder, "phrase.wav")
        program, lowest = PROGRAMS[name]
        write_phrase(mid, program, lowest)
        stereo = os.path.join(folder, "stereo.wav")
        effects = ["-R", "0", "-C", "0"] if args.dry else []
        subprocess.run(["fluidsynth", "-ni", "-q", *effects, "-F", stereo, "-r", str(RATE), "-g",
                        "0.7", FONT, mid], check=True, capture_output=True)
        # One voice is one channel: the font's two channels folded down,
        # unless they are kept.
        kept = read_channels(stereo) if args.stereo else read(stereo)
        soundfile.write(wav, kept.astype(np.float32), RATE, subtype="PCM_16")
        project = os.path.join(folder, "take.norvane-vantone")
        if os.path.exists(project):
            os.remove(project)
        run(tool, "detect", wav, "--project", project)
    cases = [(i, m, e) for i in instruments for m in args.macros.split(",")
             for e in args.engines.split(",")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda c: one_case(tool, args.work, *c), cases))
    print("instrument macro engine | dB (note) | cents (note) | first change s (edited note s)"
          " | notes A/B same | notes at the edit")
    for r in rows:
        print(f"{r['instrument']:9s} {r['macro']:13s} {r['engine']:8s} | {r['db']:+.3f} "
              f"({r['db_note']}) | {r['cents']:+.2f} ({r['cents_note']}) | {r['first']:.3f} "
              f"({r['e_start']:.3f}) | {r['notes_a']}/{r['notes_b']} {r['same']} | {r['inside']}")
        for name, notes in (("A", r["only_a"]), ("B", r["only_b"])):
            for onset, end, midi in notes:
                print(f"    only in {name}'s detection: {onset:.3f}-{end:.3f} s, midi {midi:.2f}")
    print()
    for e in args.engines.split(","):
        sel = [r for r in rows if r["engine"] == e]
        channels = (f" (each channel {max(r['channel_db'] for r in sel):.3f} dB)"
                    if args.stereo else "")
        print(f"{e:8s}: level {max(abs(r['db']) for r in sel):.3f} dB{channels}, pitch "
              f"{max(abs(r['cents']) for r in sel):.2f} c, re-detection same in "
              f"{sum(r['same'] for r in sel)}/{len(sel)}")


if __name__ == "__main__":
    sys.exit(main())
