#!/usr/bin/python3
"""Evaluation material made apart from the training generators.

Nothing here imports training/ or another bench script: melodies, grooves and
progressions are written here as MIDI (python3-mido) and played by the
General MIDI sound font through fluidsynth (chorus and the synth's own reverb
off); the noises are made here (babble of several espeak-ng voices, brown
noise with a slow swell, mains hum with its harmonics) and the room is a
measured-style impulse (early reflections and a tail that decays faster at
high frequencies). Every clip is a pure function of its seed.

Sets, each written as DIR/<set>/<condition>/<clip>.wav beside its truth:

  melodies   monophonic lines (leaps, repeats, legato, detached, human
             timing, detuned by -30..+30 cents) on sampled instruments and
             sampled voices; truth <clip>.notes.txt ("onset offset midi",
             the onset where the note's own rendering comes within 10 dB of
             its peak) and <clip>.f0.txt ("seconds Hz" every 10 ms, 0 where
             no single note sounds) and <clip>.tuning.txt (cents, the bend
             applied); the same line without the bend, clean, is written
             as DIR/melodies/undetuned/<clip>.wav for the judge to measure
             the sound font's own tuning of those notes
  grooves    drum kits, bass and comping at 70-160 BPM in 4/4 and 3/4 with
             a slow tempo drift, swing on some and played timing (onsets
             scattered by 6-12 ms); truth <clip>.beats.txt ("seconds
             beat_in_bar")
  chords     block, re-struck and arpeggiated major and minor progressions
             with inversions and open voicings, detuned by -40..+40 cents;
             truth <clip>.chords.txt ("start end label") and .tuning.txt

Conditions: clean, babble10, brown10, hum10 (10 dB SNR over the source's
active samples) and reverb (RT60 0.5-0.9 s).

    material.py --out DIR [--clips N]
"""

import argparse
import os
import subprocess
import tempfile

import mido
import numpy as np
import soundfile
from scipy import signal

RATE = 44100
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 960
SECONDS_PER_TICK = 0.5 / TICKS  # the files run at 120 BPM; events are placed in seconds
CONDITIONS = ["clean", "babble10", "brown10", "hum10", "reverb"]

# Monophonic programs (0-based GM) and the keys they play well.
MELODIC = [("piano", 0, 48, 84), ("nylon_guitar", 24, 45, 76), ("violin", 40, 55, 88),
           ("viola", 41, 48, 79), ("cello", 42, 36, 67), ("trumpet", 56, 55, 82),
           ("trombone", 57, 40, 70), ("french_horn", 60, 41, 72), ("soprano_sax", 64, 56, 84),
           ("tenor_sax", 66, 44, 75), ("oboe", 68, 58, 88), ("bassoon", 70, 34, 65),
           ("clarinet", 71, 50, 84), ("flute", 73, 60, 93), ("recorder", 74, 60, 86),
           ("harmonica", 22, 55, 84), ("choir_aahs", 52, 48, 76), ("voice_oohs", 53, 48, 76),
           ("synth_voice", 54, 45, 74), ("ocarina", 79, 60, 86)]
CHORDAL = [("piano", 0), ("electric_piano", 4), ("harpsichord", 6), ("organ", 16),
           ("church_organ", 19), ("accordion", 21), ("nylon_guitar", 24), ("steel_guitar", 25),
           ("strings", 48), ("brass", 61), ("warm_pad", 89), ("vibraphone", 11)]
DRUM_KITS = [0, 8, 16, 24, 25, 32, 40]  # standard, room, power, electronic, 808, jazz, brush
VOICES = ["en", "en-us", "en+f3", "en+m3", "de", "fr", "es+f2", "it+m5", "nl", "en-gb-x-rp+f4"]
TEXTS = ["the quick brown fox jumps over the lazy dog while the band plays on",
         "we met at the station a little after nine and walked down to the harbour",
         "numbers one two three four five six seven eight nine ten eleven twelve",
         "please remember to close the window before the rain starts again tonight",
         "the market was crowded with people selling fruit bread and flowers"]


# ---------------------------------------------------------------- MIDI and rendering

def write_midi(path, events, programs):
    """events: (seconds, kind, channel, a, b) with kind 'on', 'off' or 'bend'."""
    f = mido.MidiFile(ticks_per_beat=TICKS)
    track = mido.MidiTrack()
    f.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for channel, program in programs.items():
        track.append(mido.Message("program_change", channel=channel, program=program, time=0))
    order = {"bend": 0, "off": 1, "on": 2}
    now = 0
    for at, kind, channel, a, b in sorted(events, key=lambda e: (e[0], order[e[1]])):
        tick = max(now, int(round(max(at, 0.0) / SECONDS_PER_TICK)))
        delta, now = tick - now, tick
        if kind == "bend":
            track.append(mido.Message("pitchwheel", channel=channel, pitch=a, time=delta))
        else:
            track.append(mido.Message("note_on" if kind == "on" else "note_off", channel=channel,
                                      note=a, velocity=b if kind == "on" else 0, time=delta))
    track.append(mido.MetaMessage("end_of_track", time=TICKS * 3))
    f.save(path)


def render(events, programs, scratch, name):
    mid = os.path.join(scratch, name + ".mid")
    wav = os.path.join(scratch, name + ".wav")
    write_midi(mid, events, programs)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE),
                    "-F", wav, FONT, mid], check=True, capture_output=True)
    x, rate = soundfile.read(wav, dtype="float64", always_2d=True)
    assert rate == RATE
    return x.mean(axis=1)


def bend_for(cents):
    # fluidsynth's default bend range is two semitones
    return int(np.clip(round(cents / 200.0 * 8192), -8192, 8191))


def frame_levels(x, hop):
    n = len(x) // hop
    return np.sqrt(np.mean(x[:n * hop].reshape(n, hop) ** 2, axis=1) + 1e-20)


# ---------------------------------------------------------------- melodies

def melody_notes(rng, low, high, style):
    """(key, on, off) with played timing; style 'leaps', 'repeats' or 'mixed'."""
    count = int(rng.integers(9, 15))
    key = int(rng.integers(low + 3, high - 8))
    beat = 60.0 / float(rng.uniform(80, 130))
    t = 0.4
    out = []
    for i in range(count):
        length = beat * float(rng.choice([0.5, 0.75, 1.0, 1.0, 1.5, 2.0]))
        if style == "leaps" and i % 2 == 1:
            step = int(rng.choice([12, -12, 19, -19, 7, -7, 12]))
        elif style == "repeats" and rng.random() < 0.45 and out:
            step = 0
        else:
            step = int(rng.choice([0, 1, -1, 2, -2, 2, -2, 3, -3, 4, -4, 5, -5, 7, -7, 12, -12]))
        if i:
            key += step
            if key < low or key > high:
                key -= 2 * step
            key = int(np.clip(key, low, high))
        repeat = bool(out) and out[-1][0] == key
        gap = 0.0
        if repeat or rng.random() < 0.35:
            gap = float(rng.uniform(0.06, 0.2))
        on = t + float(rng.normal(0.0, 0.010))
        out.append((key, on, on + length - gap))
        t += length
    # legato lines: a note ends where the next begins
    fixed = []
    for i, (key, on, off) in enumerate(out):
        if i + 1 < len(out):
            off = min(off, out[i + 1][1])
        fixed.append((key, on, off))
    return fixed


def make_melody(folder, name, rng, program, low, high, style, scratch):
    notes = melody_notes(rng, low, high, style)
    detune = float(rng.uniform(-30, 30))
    velocity = [int(rng.integers(70, 115)) for _ in notes]
    bend = [(0.0, "bend", 0, bend_for(detune), 0)]
    events = list(bend)
    for (key, on, off), v in zip(notes, velocity):
        events += [(on, "on", 0, key, v), (off, "off", 0, key, 0)]
    x = render(events, {0: program}, scratch, "all")
    # the same line without the bend, for the judge to measure the font's own tuning
    plain = render(events[1:], {0: program}, scratch, "plain")
    alone = [render(bend + [(on, "on", 0, key, v), (off, "off", 0, key, 0)], {0: program},
                    scratch, f"n{i}")
             for i, ((key, on, off), v) in enumerate(zip(notes, velocity))]
    n = len(x)
    alone = [np.pad(a, (0, max(0, n - len(a))))[:n] for a in alone]
    hop = int(0.005 * RATE)
    lines = []
    onsets = []
    for (key, on, off), a in zip(notes, alone):
        level = frame_levels(a, hop)
        start = int(on / 0.005)
        peak = level[start:].max()
        above = np.nonzero(level[start:] >= peak * 10 ** (-10 / 20))[0]
        onsets.append((start + above[0]) * 0.005)
    for i, ((key, on, off), onset) in enumerate(zip(notes, onsets)):
        end = onsets[i + 1] if i + 1 < len(notes) else off + 0.2
        lines.append(f"{onset:.4f} {max(end, onset + 0.02):.4f} {key + detune / 100:.3f}")
    # f0 truth every 10 ms: the loudest note's key where it stands 10 dB above
    # the rest together and within 20 dB of its own peak
    hop10 = int(0.010 * RATE)
    levels = np.array([frame_levels(a, hop10) for a in alone])
    peaks = levels.max(axis=1, keepdims=True)
    loud = np.argmax(levels, axis=0)
    power = levels ** 2
    rest = np.sqrt(np.maximum(power.sum(axis=0) - power.max(axis=0), 1e-20))
    top = levels.max(axis=0)
    f0 = []
    for j in range(levels.shape[1]):
        k = loud[j]
        voiced = top[j] >= 10 ** (10 / 20) * rest[j] and top[j] >= peaks[k, 0] * 10 ** (-20 / 20)
        hz = 440.0 * 2 ** ((notes[k][0] + detune / 100 - 69) / 12) if voiced else 0.0
        f0.append(f"{j * 0.010:.3f} {hz:.3f}")
    write_clip(folder, name, x, {"notes": "\n".join(lines), "f0": "\n".join(f0),
                                 "tuning": f"{detune:.2f}"}, plain)


# ---------------------------------------------------------------- grooves

PATTERNS = {
    # per beat subdivision of 2 (eighths): kick, snare, hat
    "rock": ("x...x...", "..x...x.", "xxxxxxxx"),
    "half": ("x.......", "....x...", "x.x.x.x."),
    "shuffle": ("x...x...", "..x...x.", "x.xxx.xx"),
    "funk": ("x..x.xx.", "..x...x.", "xxxxxxxx"),
    "waltz": ("x.....", "..x.x.", "xxxxxx"),
    "sparse": ("", "", ""),
}


def make_groove(folder, name, rng, scratch):
    style = str(rng.choice(list(PATTERNS)))
    meter = 3 if style == "waltz" else 4
    bpm = float(rng.uniform(70, 160))
    bars = int(rng.integers(10, 15))
    swing = float(rng.uniform(0.55, 0.64)) if style in ("shuffle", "sparse") or rng.random() < 0.2 \
        else 0.5
    drift = float(rng.uniform(0.0, 0.03))
    phase = float(rng.uniform(0, 2 * np.pi))
    jitter = float(rng.uniform(0.006, 0.012))
    # beat times from a slowly drifting tempo
    beats = [0.5]
    for _ in range(bars * meter):
        t = beats[-1]
        local = bpm * (1 + drift * np.sin(2 * np.pi * t / 17.0 + phase))
        beats.append(t + 60.0 / local)
    beats = np.array(beats)
    kick, snare, hat = PATTERNS[style]
    events = []
    tonic = int(rng.integers(40, 52))
    minor = rng.random() < 0.5
    degrees = [0, 5, 7, 9] if not minor else [0, 8, 3, 10]
    bass_prog = int(rng.choice([32, 33, 34, 35, 38]))
    comp_prog = int(rng.choice([0, 4, 16, 24, 26, 48, 61]))
    kit = int(rng.choice(DRUM_KITS))

    def at(beat_index, eighth):
        b0, b1 = beats[beat_index], beats[beat_index + 1]
        frac = 0.0 if eighth == 0 else swing
        return b0 + frac * (b1 - b0) + float(rng.normal(0, jitter))

    for bar in range(bars):
        root = tonic + degrees[(bar // 2) % 4]
        for beat in range(meter):
            i = bar * meter + beat
            for e in range(2):
                slot = beat * 2 + e
                for pattern, drum, vel in ((kick, 36, 110), (snare, 38, 100), (hat, 42, 70)):
                    if pattern and pattern[slot % len(pattern)] == "x":
                        t = at(i, e)
                        v = int(np.clip(vel + rng.normal(0, 10) + (12 if beat == 0 and e == 0 else 0),
                                        30, 127))
                        events += [(t, "on", 9, drum, v), (t + 0.1, "off", 9, drum, 0)]
            # bass on each beat (roots and fifths), comping on beats 1 and 3 or each beat
            t = at(i, 0)
            note = root + (7 if beat % 2 else 0)
            events += [(t, "on", 1, note, int(np.clip(95 + rng.normal(0, 8) + (10 if beat == 0 else 0), 40, 127))),
                       (at(i, 1) if style != "sparse" else t + 0.8 * (beats[i + 1] - beats[i]),
                        "off", 1, note, 0)]
            if style == "sparse" or beat % 2 == 0:
                third = 3 if minor and degrees[(bar // 2) % 4] in (0, 7) else 4
                chord = [root + 24, root + 24 + third, root + 31]
                length = beats[min(i + 2, len(beats) - 1)] - t if style != "sparse" else \
                    0.6 * (beats[i + 1] - beats[i])
                for k in chord:
                    events += [(t + float(rng.normal(0, 0.004)), "on", 2, k,
                                int(np.clip(70 + rng.normal(0, 8) + (10 if beat == 0 else 0), 30, 127))),
                               (t + 0.9 * length, "off", 2, k, 0)]
    programs = {1: bass_prog, 2: comp_prog, 9: kit}
    x = render(events, programs, scratch, "groove")
    truth = "\n".join(f"{t:.4f} {k % meter + 1}" for k, t in enumerate(beats[:-1]))
    write_clip(folder, name, x, {"beats": truth})


# ---------------------------------------------------------------- chords

NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MAJOR_DEGREES = [(0, "maj"), (5, "maj"), (7, "maj"), (9, "min"), (2, "min"), (4, "min")]
MINOR_DEGREES = [(0, "min"), (5, "min"), (7, "maj"), (8, "maj"), (3, "maj"), (10, "maj"), (7, "min")]


def make_chords(folder, name, rng, scratch):
    tonic = int(rng.integers(0, 12))
    degrees = MINOR_DEGREES if rng.random() < 0.4 else MAJOR_DEGREES
    name_prog, program = CHORDAL[int(rng.integers(0, len(CHORDAL)))]
    pattern = str(rng.choice(["block", "restruck", "arp_up", "arp_updown", "alberti"]))
    detune = float(rng.uniform(-40, 40))
    count = int(rng.integers(6, 10))
    t = 0.3
    events = [(0.0, "bend", 0, bend_for(detune), 0), (0.0, "bend", 1, bend_for(detune), 0)]
    rows = []
    previous = None
    for _ in range(count):
        while True:
            d, quality = degrees[int(rng.integers(0, len(degrees)))]
            if (d, quality) != previous:
                break
        previous = (d, quality)
        root = (tonic + d) % 12
        third = 3 if quality == "min" else 4
        pcs = [0, third, 7]
        inversion = int(rng.integers(0, 3))
        base = 48 + root
        keys = sorted(base + pcs[j] + (12 if j < inversion else 0) for j in range(3))
        if rng.random() < 0.4:  # open voicing
            keys = [keys[0], keys[2], keys[1] + 12]
        length = float(rng.uniform(1.4, 2.8))
        v = int(rng.integers(70, 105))
        if pattern == "block":
            for k in keys:
                events += [(t, "on", 0, k, v), (t + length - 0.02, "off", 0, k, 0)]
        elif pattern == "restruck":
            step = length / 4
            for s in range(4):
                for k in keys:
                    events += [(t + s * step, "on", 0, k, v), (t + (s + 0.85) * step, "off", 0, k, 0)]
        else:
            order = {"arp_up": [0, 1, 2, 1 + 2], "arp_updown": [0, 1, 2, 3, 2, 1],
                     "alberti": [0, 2, 1, 2]}[pattern]
            tones = keys + [keys[0] + 12]
            steps = max(4, int(round(length / 0.18)))
            step = length / steps
            for s in range(steps):
                k = tones[order[s % len(order)]]
                events += [(t + s * step, "on", 0, k, v), (t + (s + 1.6) * step, "off", 0, k, 0)]
        if rng.random() < 0.6:  # a bass root
            b = 36 + root
            events += [(t, "on", 1, b, v), (t + length - 0.02, "off", 1, b, 0)]
        rows.append((t, t + length, f"{NAMES[root]}:{quality}"))
        t += length
    x = render(events, {0: program, 1: 32}, scratch, "chords")
    truth = "\n".join(f"{a:.4f} {b:.4f} {label}" for a, b, label in rows)
    write_clip(folder, name, x, {"chords": truth, "tuning": f"{detune:.2f}"})


# ---------------------------------------------------------------- conditions

def babble(rng, n, scratch):
    out = np.zeros(n)
    for k in range(6):
        voice = VOICES[int(rng.integers(0, len(VOICES)))]
        text = " ".join(TEXTS[int(rng.integers(0, len(TEXTS)))] for _ in range(3))
        wav = os.path.join(scratch, f"babble{k}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(140, 190))),
                        "-p", str(int(rng.integers(20, 80))), "-w", wav, text],
                       check=True, capture_output=True)
        y, rate = soundfile.read(wav, dtype="float64", always_2d=True)
        y = signal.resample_poly(y.mean(axis=1), RATE, rate)
        y = y / (np.sqrt(np.mean(y ** 2)) + 1e-12)
        y = np.roll(np.tile(y, n // len(y) + 2), int(rng.integers(0, len(y))))[:n]
        out += y
    return out


def brown(rng, n):
    w = rng.normal(0, 1, n)
    y = signal.lfilter([1.0], [1.0, -0.997], w)
    y = signal.lfilter([1, -1], [1, -0.999], y)  # no DC
    t = np.arange(n) / RATE
    return y * (1 + 0.5 * np.sin(2 * np.pi * 0.2 * t + rng.uniform(0, 6)))  # passing traffic


def hum(rng, n):
    mains = float(rng.choice([50.0, 60.0]))
    t = np.arange(n) / RATE
    y = np.zeros(n)
    for h in range(1, 16):
        amp = (1.0 if h % 2 else 0.5) / h ** 0.7
        y += amp * np.sin(2 * np.pi * mains * h * (1 + 0.0005 * rng.normal()) * t + rng.uniform(0, 6))
    return y + 0.05 * rng.normal(0, 1, n)  # a little buzz


def room(rng):
    rt60 = float(rng.uniform(0.5, 0.9))
    n = int(rt60 * 1.2 * RATE)
    t = np.arange(n) / RATE
    h = np.zeros(n)
    h[0] = 1.0
    for _ in range(10):
        h[int(rng.uniform(0.004, 0.045) * RATE)] += rng.uniform(-0.6, 0.6)
    low = signal.lfilter([0.05], [1, -0.95], rng.normal(0, 1, n)) * np.exp(-6.9 * t / rt60)
    high = rng.normal(0, 1, n) * np.exp(-6.9 * t / (0.5 * rt60))
    tail = (low * 4 + high * 0.6) * (t > 0.01)
    h += 0.25 * tail / np.sqrt(np.sum(tail ** 2) / RATE + 1e-12) * 0.35
    return h


def active_power(x):
    level = frame_levels(x, int(0.05 * RATE))
    on = level >= level.max() * 10 ** (-30 / 20)
    return float(np.mean(level[on] ** 2))


def condition(x, kind, rng, scratch):
    if kind == "clean":
        return x
    if kind == "reverb":
        y = signal.fftconvolve(x, room(rng))[:len(x)]
        return y * (np.max(np.abs(x)) / (np.max(np.abs(y)) + 1e-12))
    noise = {"babble10": lambda: babble(rng, len(x), scratch), "brown10": lambda: brown(rng, len(x)),
             "hum10": lambda: hum(rng, len(x))}[kind]()
    gain = np.sqrt(active_power(x) / (np.mean(noise ** 2) * 10 ** (10 / 10)))
    return x + gain * noise


def write_clip(folder, name, x, truths, plain=None):
    pending = {"x": x, "name": name, "truths": truths, "folder": folder, "plain": plain}
    PENDING.append(pending)


PENDING = []


def flush(root, set_name, seed, scratch):
    for i, p in enumerate(PENDING):
        if p["plain"] is not None:
            folder = os.path.join(root, set_name, "undetuned")
            os.makedirs(folder, exist_ok=True)
            y = p["plain"] * (0.5 / (np.max(np.abs(p["plain"])) + 1e-12))
            soundfile.write(os.path.join(folder, p["name"] + ".wav"), y.astype(np.float32), RATE,
                            subtype="PCM_16")
        for c, kind in enumerate(CONDITIONS):
            rng = np.random.default_rng([seed, i, c, 7])
            y = condition(p["x"], kind, rng, scratch)
            folder = os.path.join(root, set_name, kind)
            os.makedirs(folder, exist_ok=True)
            y = y * (0.5 / (np.max(np.abs(y)) + 1e-12))
            soundfile.write(os.path.join(folder, p["name"] + ".wav"), y.astype(np.float32), RATE,
                            subtype="PCM_16")
            for suffix, text in p["truths"].items():
                with open(os.path.join(folder, f"{p['name']}.{suffix}.txt"), "w", encoding="utf-8") as f:
                    f.write(text + "\n")
    PENDING.clear()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--clips", type=int, default=20, help="grooves and progressions per set")
    parser.add_argument("--sets", default="melodies,grooves,chords")
    args = parser.parse_args()
    sets = args.sets.split(",")
    with tempfile.TemporaryDirectory() as scratch:
        if "melodies" in sets:
            for i, (name, program, low, high) in enumerate(MELODIC):
                for j, style in enumerate(["leaps", "repeats", "mixed"]):
                    rng = np.random.default_rng([59, i, j])
                    make_melody(None, f"{style}-{name}", rng, program, low, high, style, scratch)
            flush(args.out, "melodies", 591, scratch)
        if "grooves" in sets:
            for i in range(args.clips):
                make_groove(None, f"groove{i:02d}", np.random.default_rng([59, 100, i]), scratch)
            flush(args.out, "grooves", 592, scratch)
        if "chords" in sets:
            for i in range(args.clips):
                make_chords(None, f"prog{i:02d}", np.random.default_rng([59, 200, i]), scratch)
            flush(args.out, "chords", 593, scratch)


if __name__ == "__main__":
    main()
