#!/usr/bin/python3
"""Our own played grooves for choosing the rules of bar decoding: a band of
General MIDI instruments (a drum kit, a bass, a comping instrument) rendered
by fluidsynth, where the bar is told only the way bands tell it: the harmony
changes every one, two or four bars, the bass and the kick lean on beat one
by a few velocity steps, the kick often plays on beats one and three alike,
and the timing is played (scattered onsets, a slow tempo drift, swing on
some). 4/4 and 3/4, 68 to 165 BPM, some clips with pickup beats before the
first bar. Every clip is a pure function of its index and the seed.

With --low-bar the bar is told by the low end instead, as many bands tell
it: the kick on beat one only, the bass on one (held through the bar, or
answered by the fifth on the and of two) and the comping even; mains hum
and brown noise cover exactly that. --comp-octaves 1 puts the comping an
octave lower, into the same range.

With --accent the bar is told by the accent alone: the whole band (every
drum, the bass on each beat and the comping on one and three) plays beat one
8 to 14 velocity steps louder, the kick falls on one and three alike and the
chord changes every two bars, so beat three differs from beat one only by
that accent and by the chord changing at every other bar.

    played_grooves.py --out DIR [--clips 24] [--seed 31] [--low-bar] [--accent] [--comp-octaves 2]

writes DIR/<clip>.wav beside <clip>.beats ("<seconds> <beat in bar>" lines,
1 on a downbeat, and "steady 1"), the layout bench/tempo/noisy_beats.py
mixes with noise.
"""

import argparse
import os
import subprocess
import tempfile

import mido
import numpy as np
import soundfile

RATE = 44100
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PPQ = 480

# Drum hits per beat in four sixteenth slots (K kick, S snare, H closed hat,
# O open hat, R ride, P pedal hat, "." nothing); one string per beat of the bar.
STYLES = {
    "backbeat": (4, ["KH . H .", "SH . H .", "KH . KH .", "SH . H ."]),
    "four": (4, ["K . O .", "KS . O .", "K . O .", "KS . O ."]),
    "halftime": (4, ["KH . H .", "H . H .", "SH . H .", "H . H K"]),
    "push": (4, ["KH . H .", "SH . H K", "H . KH .", "SH . H ."]),
    "ride": (4, ["KR . . .", "PR . . R", "KR . . .", "PR . . R"]),
    "waltz": (3, ["KH . H .", "SH . H .", "SH . H ."]),
    "waltz_ride": (3, ["KR . . .", "RP . R .", "R . R ."]),
    "bare": (4, [". . . .", ". . . .", ". . . .", ". . . ."]),
}
# Patterns whose kick falls on beat one only (with --low-bar).
LOW_STYLES = {
    "kick_one": (4, ["KH . H .", "SH . H .", "H . H .", "SH . H ."]),
    "kick_one_ride": (4, ["KR . . .", "PR . . R", "R . . .", "PR . . R"]),
    "kick_one_push": (4, ["KH . H .", "SH . H .", "H . H .", "SH . H K"]),
    "waltz_one": (3, ["KH . H .", "H . H .", "SH . H ."]),
}
DRUM_KEYS = {"K": 36, "S": 38, "H": 42, "O": 46, "R": 51, "P": 44}
DRUM_VELOCITY = {"K": 100, "S": 96, "H": 60, "O": 66, "R": 64, "P": 55}
KITS = [0, 1, 8, 16, 24, 25, 32, 40, 48]
BASSES = [32, 33, 34, 35, 36, 37, 38, 39, 43]
COMPS = [0, 2, 4, 5, 7, 16, 17, 24, 25, 27, 48, 50, 61, 88]
# Progressions in scale degrees (semitones above the tonic, major or minor third).
PROGRESSIONS = [[(0, 4), (7, 4), (9, 3), (5, 4)], [(0, 3), (10, 4), (8, 4), (7, 4)],
                [(0, 4), (5, 4), (0, 4), (7, 4)], [(2, 3), (7, 4), (0, 4), (0, 4)],
                [(0, 3), (5, 3), (10, 4), (3, 4)], [(0, 4), (9, 3), (2, 3), (7, 4)]]


ACCENT_STYLES = ("backbeat", "four", "ride", "waltz", "waltz_ride", "bare")


def clip(rng, comp_octaves=2, low_bar=False, accent=False):
    styles = LOW_STYLES if low_bar else STYLES
    style = str(rng.choice(ACCENT_STYLES if accent else list(styles)))
    meter, pattern = styles[style]
    bpm = float(rng.uniform(68, 165))
    bars = int(rng.integers(9, 15))
    pickup = int(rng.choice([0, 0, 0, 1, 2, meter - 1]))
    change = 2 if accent else int(rng.choice([1, 2, 2, 4]))  # bars per chord
    swing = float(rng.uniform(0.56, 0.66)) if rng.random() < 0.3 else 0.5
    drift = float(rng.uniform(0.0, 0.035))
    drift_period = float(rng.uniform(9.0, 25.0))
    scatter = float(rng.uniform(0.004, 0.013))
    lean = float(rng.uniform(8.0, 14.0) if accent else rng.uniform(0.0, 14.0))  # velocity steps on beat one
    start = float(rng.uniform(0.3, 1.2))
    count = pickup + bars * meter
    beats = [start]
    for _ in range(count):
        t = beats[-1]
        local = bpm * (1.0 + drift * np.sin(2 * np.pi * t / drift_period))
        beats.append(t + 60.0 / local)
    beats = np.array(beats)
    tonic = int(rng.integers(38, 50))
    progression = PROGRESSIONS[int(rng.integers(0, len(PROGRESSIONS)))]
    kit = int(rng.choice(KITS))
    bass_program = int(rng.choice(BASSES))
    comp_program = int(rng.choice(COMPS))
    comp_style = str(rng.choice(["on_beats", "offbeats"] if low_bar else
                                ["one_and_three"] if accent else
                                ["on_beats", "one_and_three", "offbeats", "held"]))
    bass_style = str(rng.choice(["bar", "one_and"] if low_bar else
                                ["roots", "root_fifth"] if accent else
                                ["roots", "root_fifth", "eighths"]))

    def when(i, sixteenth):
        a, b = beats[i], beats[i + 1]
        frac = (0.0, swing / 2, swing, (1.0 + swing) / 2)[sixteenth]
        return a + frac * (b - a) + float(rng.normal(0.0, scatter))

    events = []
    for i in range(count):
        in_bar = (i - pickup) % meter
        bar = (i - pickup) // meter
        one = in_bar == 0
        degree, third = progression[(bar // change) % len(progression)] if bar >= 0 else \
            progression[-1]
        root = tonic + degree
        for s, slot in enumerate(pattern[in_bar].split()):
            for mark in slot.replace(".", ""):
                v = DRUM_VELOCITY[mark] + rng.normal(0, 9) + (lean if one and (accent or mark in "KR") else 0)
                events.append((when(i, s), 0.08, 9, DRUM_KEYS[mark], v))
        # bass
        length = beats[i + 1] - beats[i]
        bv = 92 + rng.normal(0, 7) + (lean if one else 0)
        if bass_style == "bar":  # the root held from beat one through the bar
            if one:
                events.append((when(i, 0), 0.95 * meter * length, 1, root, bv))
        elif bass_style == "one_and":  # the root on one, the fifth on the and of two
            if one:
                events.append((when(i, 0), 0.9 * length, 1, root, bv))
            elif in_bar == 1:
                events.append((when(i, 2), 0.8 * length, 1, root + 7, bv - 8))
        elif bass_style == "roots":
            events.append((when(i, 0), 0.85 * length, 1, root, bv))
        elif bass_style == "root_fifth":
            events.append((when(i, 0), 0.85 * length, 1, root + (7 if in_bar % 2 else 0), bv))
        else:
            events.append((when(i, 0), 0.45 * length, 1, root, bv))
            events.append((when(i, 2), 0.4 * length, 1, root + (12 if rng.random() < 0.3 else 0),
                           bv - 12))
        # comping: a triad an octave or two above the bass
        up = 12 * comp_octaves
        chord = [root + up, root + up + third, root + up + 7]
        cv = 68 + rng.normal(0, 7) + ((1.0 if accent else 0.6) * lean if one else 0)
        if comp_style == "on_beats":
            hits = [(0, 0.8 * length)]
        elif comp_style == "one_and_three":
            hits = [(0, 1.8 * length)] if in_bar % 2 == 0 else []
        elif comp_style == "offbeats":
            hits = [(2, 0.35 * length)]
        else:
            hits = [(0, meter * change * length * 0.95)] if one and bar % change == 0 else []
        for s, dur in hits:
            t = when(i, s)
            for k in chord:
                events.append((t + float(rng.normal(0, 0.003)), dur, 2, k, cv))
    truth = [(beats[i], (i - pickup) % meter + 1) for i in range(count)]
    return events, {1: bass_program, 2: comp_program}, kit, truth


def render(events, programs, kit, scratch):
    f = mido.MidiFile(ticks_per_beat=PPQ)
    track = mido.MidiTrack()
    f.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))  # one tick = 1/960 s
    for channel, program in programs.items():
        track.append(mido.Message("program_change", channel=channel, program=program, time=0))
    track.append(mido.Message("control_change", channel=9, control=0, value=0, time=0))
    track.append(mido.Message("program_change", channel=9, program=kit, time=0))
    timed = []
    for t, dur, channel, key, v in events:
        v = int(np.clip(v, 20, 127))
        timed.append((max(t, 0.0), 1, channel, key, v))
        timed.append((max(t, 0.0) + max(dur, 0.02), 0, channel, key, 0))
    timed.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for t, on, channel, key, v in timed:
        tick = max(now, int(round(t * 2 * PPQ)))
        track.append(mido.Message("note_on" if on else "note_off", channel=channel, note=key,
                                  velocity=v, time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=PPQ * 4))
    mid = os.path.join(scratch, "groove.mid")
    wav = os.path.join(scratch, "groove.wav")
    f.save(mid)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE),
                    "-F", wav, FONT, mid], check=True, capture_output=True)
    x, rate = soundfile.read(wav, dtype="float64", always_2d=True)
    return x.mean(axis=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--clips", type=int, default=24)
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--low-bar", action="store_true",
                        help="the bar told by the low end: the kick on beat one only, the bass "
                             "on one (held through the bar or answered on the and of two), "
                             "the comping even")
    parser.add_argument("--accent", action="store_true",
                        help="the bar told by the whole band's accent on beat one alone, the "
                             "kick on one and three, the chord every two bars")
    parser.add_argument("--comp-octaves", type=int, default=2,
                        help="the comping triad this many octaves above the bass (1 puts the "
                             "harmony where hum's harmonics and brown noise lie)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for i in range(args.clips):
            rng = np.random.default_rng([args.seed, 4, i])
            events, programs, kit, truth = clip(rng, args.comp_octaves, args.low_bar, args.accent)
            x = render(events, programs, kit, scratch)
            x = 0.5 * x / (np.max(np.abs(x)) + 1e-12)
            name = f"played{i:02d}"
            soundfile.write(os.path.join(args.out, name + ".wav"), x.astype(np.float32), RATE,
                            subtype="PCM_16")
            with open(os.path.join(args.out, name + ".beats"), "w") as f:
                f.write("\n".join(f"{t:.5f} {k}" for t, k in truth) + "\nsteady 1\n")


if __name__ == "__main__":
    main()
